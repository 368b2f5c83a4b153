"""The process locale a test runs under: the C locale, a decimal-comma one set as a desktop
toolkit sets it at start-up (setlocale(LC_ALL, ...)), or a Turkish one (whose 'I' lowers to a
dotless i) given to a child process by its environment alone. The machine need not have them:
they are made with localedef in a folder of the session's own."""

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


TURKISH_LOCALE = "tr_TR.UTF-8"


def _locale_folder(tmp_path_factory, name, category, what):
    """The LOCPATH under which the locale `name` exists; None where the machine has it."""
    if _installed(name):
        return None
    localedef = shutil.which("localedef")
    if localedef is None:
        pytest.skip(f"no {what} locale, and no localedef to make one")
    folder = tmp_path_factory.mktemp("locales")
    source, charmap = name.split(".")
    # localedef may warn (and answer 1) and still make the locale: the folder tells.
    subprocess.run([localedef, "-i", source, "-f", charmap, str(folder / name)],
                   capture_output=True, timeout=120)
    if not (folder / name / category).exists():
        pytest.skip(f"localedef could not make a {what} locale")
    return str(folder)


@pytest.fixture(scope="session")
def comma_locale_folder(tmp_path_factory):
    """The LOCPATH under which COMMA_LOCALE exists; None where the machine has it."""
    return _locale_folder(tmp_path_factory, COMMA_LOCALE, "LC_NUMERIC", "decimal-comma")


@pytest.fixture(scope="session")
def turkish_environment(tmp_path_factory):
    """The environment of a child process whose locale is Turkish by LANG alone (Python sets
    LC_CTYPE from it at start, as for any program of a user with that setting)."""
    folder = _locale_folder(tmp_path_factory, TURKISH_LOCALE, "LC_CTYPE", "Turkish")
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env["LANG"] = TURKISH_LOCALE
    if folder is not None:
        env["LOCPATH"] = folder
    return env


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
