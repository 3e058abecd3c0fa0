import sys
from pathlib import Path

import pytest

# The helpers of scripts/ the tests share (shared_fixtures: the way to the shared folder).
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))


@pytest.fixture(scope="session")
def halvex():
    import halvex as module

    return module


@pytest.fixture(scope="session")
def testing():
    from halvex import _halvex_testing

    return _halvex_testing
