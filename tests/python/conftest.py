import pytest


@pytest.fixture(scope="session")
def halvex():
    import halvex as module

    return module


@pytest.fixture(scope="session")
def testing():
    from halvex import _halvex_testing

    return _halvex_testing
