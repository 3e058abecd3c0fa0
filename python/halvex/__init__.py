"""Halvex: query and write Apache Cassandra SSTable files from Python, without a cluster."""

from halvex import _halvex
from halvex._halvex import *  # noqa: F401,F403

__all__ = list(_halvex.__all__)
__version__ = _halvex.__version__
