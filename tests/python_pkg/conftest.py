"""Fixtures of the quenlat package tests; helpers live in pkg_support."""

import pytest

from pkg_support import FakeEngine


@pytest.fixture
def fake_engine():
    return FakeEngine()
