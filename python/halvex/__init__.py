"""Halvex: query and write Apache Cassandra SSTable files from Python, without a cluster."""


def _load_arrow_libraries():
    # The module links Arrow and Parquet from the pyarrow wheel. Installed
    # beside pyarrow it finds them through its RUNPATH ($ORIGIN/../pyarrow);
    # with pyarrow in another site-packages that path is empty. Loaded here
    # first, from where pyarrow itself is, they are found by name when the
    # module loads.
    import ctypes
    import os
    import re

    import pyarrow

    versioned = re.compile(r"lib(arrow|parquet)\.so\.\d+$")
    for directory in pyarrow.get_library_dirs():
        try:
            names = sorted(os.listdir(directory))
        except OSError:
            continue
        for name in names:
            if versioned.match(name):
                ctypes.CDLL(os.path.join(directory, name))


_load_arrow_libraries()

from halvex import _halvex  # noqa: E402
from halvex._halvex import *  # noqa: E402,F401,F403

__all__ = list(_halvex.__all__)
__version__ = _halvex.__version__
