"""Fixtures shared by the trust suites."""
import pytest

from trust_tool import write_numbered

LONG_ROWS = 2500000


@pytest.fixture(scope="session")
def long_file(tmp_path_factory):
    """A generated file long enough (130 MB) that the core reports progress while it reads it;
    tests link or copy it into their folders and never change it."""
    path = tmp_path_factory.mktemp("long") / "long.csv"
    write_numbered(path, LONG_ROWS)
    return path
