"""Fixtures shared by the tests of the quenlat package; helpers live in pkg_support.

pytest puts this directory on sys.path, so every test folder imports pkg_support.
"""

import pytest

from pkg_support import FakeEngine


@pytest.fixture
def fake_engine():
    return FakeEngine()
