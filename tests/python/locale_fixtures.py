"""The process locale a reader's test runs under: the C locale, or a decimal-comma one set as
a desktop toolkit sets it at start-up (setlocale(LC_ALL, ...)). The machine need not have one:
it is made with localedef in a folder of the session's own."""

import locale
import os
import shutil
import subprocess

import pytest

COMMA_LOCALE = "de_DE.UTF-8"


def _installed(name):
    saved = locale.setlocale(locale.LC_ALL)
    try:
        locale.setlocale(locale.LC_ALL, name)
        return True
    except locale.Error:
        return False
    finally:
        locale.setlocale(locale.LC_ALL, saved)


@pytest.fixture(scope="session")
def comma_locale_folder(tmp_path_factory):
    """The LOCPATH under which COMMA_LOCALE exists; None where the machine has it."""
    if _installed(COMMA_LOCALE):
        return None
    localedef = shutil.which("localedef")
    if localedef is None:
        pytest.skip("no decimal-comma locale, and no localedef to make one")
    folder = tmp_path_factory.mktemp("locales")
    # localedef may warn (and answer 1) and still make the locale: the folder tells.
    subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", str(folder / COMMA_LOCALE)],
                   capture_output=True, timeout=120)
    if not (folder / COMMA_LOCALE / "LC_NUMERIC").exists():
        pytest.skip("localedef could not make a decimal-comma locale")
    return str(folder)


@pytest.fixture(params=["C locale", "decimal-comma locale"])
def reading_locale(request):
    """Runs the test in each locale; the process's own locale and LOCPATH come back after."""
    if request.param == "C locale":
        yield request.param
        return
    folder = request.getfixturevalue("comma_locale_folder")
    saved_path = os.environ.get("LOCPATH")
    saved_locale = locale.setlocale(locale.LC_ALL)
    if folder is not None:
        os.environ["LOCPATH"] = folder
    try:
        locale.setlocale(locale.LC_ALL, COMMA_LOCALE)
        assert locale.localeconv()["decimal_point"] == ","
        yield request.param
    finally:
        locale.setlocale(locale.LC_ALL, saved_locale)
        if saved_path is None:
            os.environ.pop("LOCPATH", None)
        else:
            os.environ["LOCPATH"] = saved_path
