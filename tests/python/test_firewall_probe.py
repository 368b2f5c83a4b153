"""The host firewall check, on scripted hosts: the system name, the os-release file and the
firewall tools' answers are replaced through orvcore._orvcore.testing."""

import logging
from dataclasses import dataclass, field

import pytest

import orvcore._orvcore as native
from orvcore.QEXDFU import getCurrentFirewall

CENTOS = 'NAME="CentOS Linux"\nID="centos"\nPRETTY_NAME="CentOS Linux 7 (Core)"\n'
UBUNTU = 'NAME="Ubuntu"\nID=ubuntu\nPRETTY_NAME="Ubuntu 22.04.4 LTS"\n'
DEBIAN = 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\n'
NETSH = ("cmd", "/c", "chcp 65001 | netsh advfirewall show {} state")
FIREWALLD = ("firewall-cmd", "--state")
UFW = ("systemctl", "is-active", "ufw")
MACOS = ("/usr/libexec/ApplicationFirewall/socketfilterfw", "--getglobalstate")


def netsh(state_line):
    return (0, "Active code page: 65001\r\n\r\nPrivate Profile Settings:\r\n"
               "----------------------------------------------------------------------\r\n"
               f"{state_line}\r\n\r\nOk.\r\n")


class ScriptedHost:
    """Answers each tool from a table; records what ran."""

    def __init__(self, answers):
        self.answers = answers
        self.ran = []

    def __call__(self, argv, time_limit):
        self.ran.append((tuple(argv), time_limit))
        answer = self.answers[tuple(argv)]
        if isinstance(answer, Exception):
            raise answer
        return answer


@pytest.fixture
def host(tmp_path):
    """host(platform, os_release=None, answers={}) -> the scripted host in place."""

    def make(platform, os_release=None, answers=None):
        files = []
        if os_release is not None:
            path = tmp_path / "os-release"
            path.write_bytes(os_release if isinstance(os_release, bytes) else os_release.encode())
            files.append(str(path))
        scripted = ScriptedHost(answers or {})
        native.testing.use_platform_name(platform)
        native.testing.use_os_release_files(files + [str(tmp_path / "missing")])
        native.testing.use_command_runner(scripted)
        return scripted

    yield make
    native.testing.use_platform_name(None)
    native.testing.use_os_release_files(None)
    native.testing.use_command_runner(None)


@dataclass
class Case:
    platform: str
    os_release: object
    answers: dict
    result: dict
    warnings: list = field(default_factory=list)
    printed: list = field(default_factory=list)
    skipped: str = ""  # in the info line that says why a check gave no answer


def windows(private, public):
    return {tuple(a.format("private") for a in NETSH): private,
            tuple(a.format("public") for a in NETSH): public}


CASES = {
    "windows both off": Case(
        "Windows", None, windows(netsh("State                                 OFF"),
                                 netsh("State                                 OFF")),
        {"private": False, "public": False}),
    "windows public on": Case(
        "Windows", None, windows(netsh("State  OFF"), netsh("State  ON")),
        {"private": False, "public": True}, warnings=["Your public firewall is ON"]),
    "windows looks at the last letter only": Case(
        "Windows", None, windows(netsh("State  ONE"), netsh("State  RUN")),
        {"private": False, "public": True}, warnings=["Your public firewall is ON"]),
    "windows report without State": Case(
        "Windows", None, windows((0, "Ok.\r\n"), netsh("State OFF")),
        {"private": False, "public": False}, skipped="no State in the private profile's report"),
    "centos running": Case(
        "Linux", CENTOS, {FIREWALLD: (0, "running\n")}, {"firewall": True},
        warnings=["Your port connection is inActive"],
        printed=["ID: centos", "Pretty Name: CentOS Linux 7 (Core)",
                 "Linux firewall result: running", ""]),
    "centos open tftp port": Case(
        "Linux", CENTOS, {FIREWALLD: (0, "running 0.0.0.0:69\n")}, {"firewall": False},
        printed=["ID: centos", "Pretty Name: CentOS Linux 7 (Core)",
                 "Linux firewall result: running 0.0.0.0:69", ""]),
    "centos not running": Case(
        "Linux", CENTOS, {FIREWALLD: (252, "not running\n")}, {"firewall": False},
        printed=["ID: centos", "Pretty Name: CentOS Linux 7 (Core)"],
        skipped="'firewall-cmd --state' exited with status 252 (not running)"),
    "centos tool hangs": Case(
        "Linux", CENTOS, {FIREWALLD: TimeoutError()}, {"firewall": False},
        printed=["ID: centos", "Pretty Name: CentOS Linux 7 (Core)"],
        skipped="'firewall-cmd --state' did not end within 5 s"),
    "centos tool missing": Case(
        "Linux", CENTOS, {FIREWALLD: FileNotFoundError(2, "No such file or directory")},
        {"firewall": False}, printed=["ID: centos", "Pretty Name: CentOS Linux 7 (Core)"],
        skipped="'firewall-cmd --state' could not start"),
    "ubuntu ufw active": Case(
        "Linux", UBUNTU, {UFW: (0, "active\n")}, {"firewall": True},
        warnings=["Your port connection is inActive"],
        printed=["ID: ubuntu", "Pretty Name: Ubuntu 22.04.4 LTS",
                 "Linux firewall result: active", ""]),
    "ubuntu ufw inactive": Case(
        "Linux", UBUNTU, {UFW: (3, "inactive\n")}, {"firewall": False},
        printed=["ID: ubuntu", "Pretty Name: Ubuntu 22.04.4 LTS"],
        skipped="'systemctl is-active ufw' exited with status 3 (inactive)"),
    "debian has no check": Case(
        "Linux", DEBIAN, {}, {"firewall": False},
        printed=["ID: debian", "Pretty Name: Debian GNU/Linux 12 (bookworm)"],
        skipped="no firewall check is known for Debian GNU/Linux 12 (bookworm)"),
    "no os-release": Case(
        "Linux", None, {}, {"firewall": False}, skipped="os-release data unreadable"),
    "os-release not UTF-8": Case(
        "Linux", b"ID=\xff\n", {}, {"firewall": False}, skipped="os-release data unreadable"),
    "os-release quoting": Case(
        "Linux", "ID='ubuntu'\nPRETTY_NAME=\"a=b \\\"c\\\"\"\nno equals sign\n",
        {UFW: (0, "inactive\n")}, {"firewall": False},
        printed=["ID: ubuntu", 'Pretty Name: a=b "c"', "Linux firewall result: inactive", ""]),
    "macos enabled": Case(
        "Darwin", None, {MACOS: (0, "Firewall is enabled. (State = 1)\n")}, {"firewall": True},
        warnings=["Your firewall is Active"]),
    "macos disabled": Case(
        "Darwin", None, {MACOS: (0, "Firewall is disabled. (State = 0)\n")}, {"firewall": False}),
    "other system runs nothing": Case("FreeBSD", None, {}, {"firewall": False}),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_probe(host, caplog, capsys, case):
    scripted = host(case.platform, case.os_release, case.answers)
    caplog.set_level(logging.INFO, logger="DFU")

    assert getCurrentFirewall("10.1.2.3") == case.result

    records = [r for r in caplog.records if r.name == "DFU"]
    assert [r.getMessage() for r in records if r.levelno == logging.WARNING] == case.warnings
    infos = [r.getMessage() for r in records if r.levelno == logging.INFO]
    if case.skipped:
        assert len(infos) == 1 and case.skipped in infos[0], infos
    else:
        assert infos == []
    printed = capsys.readouterr().out
    assert printed.split("\n")[:-1] == case.printed
    assert {argv for argv, _ in scripted.ran} <= set(case.answers)
    assert all(limit == 5.0 for _, limit in scripted.ran)


def test_probe_runs_each_tool_once_and_ignores_the_address(host):
    scripted = host("Linux", CENTOS, {FIREWALLD: (0, "running\n")})
    answers = [getCurrentFirewall(), getCurrentFirewall("192.168.9.9"), getCurrentFirewall("")]
    assert answers == [{"firewall": True}] * 3
    assert [argv for argv, _ in scripted.ran] == [FIREWALLD] * 3
    with pytest.raises(TypeError, match="'address'"):
        getCurrentFirewall(None)
    assert len(scripted.ran) == 3

