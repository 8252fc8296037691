"""Fixtures of the Python tests: each test runs in a scratch folder of its own, with TOVARIX_PATH and
HOME pointing inside it, so that nothing outside it is touched and the tests may run in any order."""
import pytest


@pytest.fixture(autouse=True)
def scratch(tmp_path, monkeypatch):
    monkeypatch.setenv("TOVARIX_PATH", str(tmp_path / "install"))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    (tmp_path / "home").mkdir()
    monkeypatch.chdir(tmp_path)
    return tmp_path
