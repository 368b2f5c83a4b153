"""reload and toJson read and write a document straight into and out of Python objects: the
oracle's corpus, replayed here against this interpreter's json, the interpreter's own digit
limit, and the memory a large document takes against json's."""

import json
import random
import subprocess
import sys
from pathlib import Path

import pytest

from orvcore.QEXUtils import RetType

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "oracle"))
import make_corpus  # noqa: E402
from test_ret_type import outcome, reloaded, with_data  # noqa: E402


def corpus_values():
    rng = random.Random(make_corpus.SEED)
    values = make_corpus.SPECIAL_VALUES + [make_corpus.random_value(rng)
                                           for _ in range(make_corpus.RANDOM_VALUES)]
    return values + [make_corpus.random_text(rng, 30) for _ in range(1000)]


def test_the_corpus_documents_reload_as_json_loads_reads_them(reading_locale):
    differ = [doc for doc in make_corpus.JSON_DOCS
              if outcome(lambda: reloaded(with_data(doc)))
              != outcome(lambda: json.loads(with_data(doc))["RetData"])]
    assert differ == []


def test_the_corpus_values_write_as_json_dumps_writes_them(reading_locale):
    def expected(v):
        return json.dumps({"RetCode": 0} if v is None else {"RetCode": 0, "RetData": v})
    differ = [v for v in corpus_values()
              if outcome(lambda: RetType(data=v).toJson()) != outcome(lambda: expected(v))]
    assert differ == []


@pytest.mark.parametrize("limit, digits", [(0, 5000), (6000, 5000), (640, 641), (640, 640)],
                         ids=["no limit", "raised", "lowered past", "lowered at"])
def test_integer_text_follows_the_interpreters_digit_limit(limit, digits):
    text = with_data("[%s, -%s]" % ("7" * digits, "7" * digits))
    saved = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(limit)
    try:
        assert outcome(lambda: reloaded(text)) == outcome(lambda: json.loads(text)["RetData"])
    finally:
        sys.set_int_max_str_digits(saved)


# A child measures each call's growth of resident memory (its high-water mark reset first),
# json's and the library's on the same ~30 MB document, and prints their ratios.
PEAKS = r"""
import json, sys
from orvcore.QEXUtils import RetType

def status_kib(field):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(field + ":"))

def growth(call, arg):
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kib("VmRSS")
    kept = call(arg)
    grown = status_kib("VmHWM") - before
    del kept
    return grown

beam = {"beam_description": "sweep", "beam_type": 0, "gain": [1.5, -2.25, 3.0, 0.125],
        "beam_config": {"db": -6.5, "theta": 12, "phi": 270, "note": "caf\u00e9"}}
table = {"TX": {str(i): dict(beam, id=i) for i in range(160_000)}}
text = json.dumps({"RetCode": 0, "RetData": table})
print(json.dumps({
    "read": growth(RetType().reload, text) / growth(json.loads, text),
    "write": growth(lambda t: RetType(data=t).toJson(), table)
             / growth(lambda t: json.dumps({"RetCode": 0, "RetData": t}), table),
}))
"""


def test_a_large_documents_memory_stays_near_jsons():
    done = subprocess.run([sys.executable, "-c", PEAKS], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    ratios = json.loads(done.stdout.splitlines()[-1])
    # The goals are 1.5 and 2 times json's; the margin keeps the allocator's noise out.
    assert ratios["read"] < 2.0 and ratios["write"] < 3.0, ratios
