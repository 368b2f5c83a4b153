"""The core's names under a Turkish locale, set by the environment alone as a user's session
sets it: there 'I' lowers to a dotless i in the C library's case rules, while Python's
str.lower() gives "i" in every locale, and so must the core for the names it compares."""

import json
import subprocess
import sys
import textwrap

import pytest

from locale_fixtures import TURKISH_LOCALE

# The update file check of an FPGA tool, in a process of the locale's own: its locale for
# character classes, and the check's answer for each image named on the command line.
CHECK_IMAGES = textwrap.dedent('''
    import json, locale, sys
    from orvcore.QEXFpga import FpgaTool

    class Link:
        """The tool's link, which the file check never uses."""
        def sendCmd(self, cmd, rsp_type):
            raise AssertionError(cmd)
        def sendRawBytes(self, data):
            raise AssertionError(data)

    tool = FpgaTool(Link())
    print(json.dumps([locale.setlocale(locale.LC_CTYPE),
                      [tool._checkUpdateFile(path) for path in sys.argv[1:]]]))
''')

IMAGE_NAMES = ["image.BIN", "image.TBIN", "FIRMWARE.Bin", "fw.tbIn"]


def test_image_extensions_in_capitals_are_accepted(tmp_path, turkish_environment):
    paths = []
    for name in IMAGE_NAMES:
        (tmp_path / name).write_bytes(b"1")
        paths.append(str(tmp_path / name))
    ran = subprocess.run([sys.executable, "-c", CHECK_IMAGES, *paths], env=turkish_environment,
                         capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr[-600:]
    ctype, answers = json.loads(ran.stdout.splitlines()[-1])
    assert ctype == TURKISH_LOCALE
    assert dict(zip(IMAGE_NAMES, answers)) == dict.fromkeys(IMAGE_NAMES, True), ran.stderr
