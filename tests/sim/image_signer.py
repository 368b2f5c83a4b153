"""Writes signed firmware containers (".tbin") for tests, with the standard library only.

A container is an 80-byte preamble (header length, image length and image offset as
big-endian 32-bit words, a reserved word, the HMAC-SHA256 of the header area and of the
image), the JSON header padded with NUL bytes, and the image. Both digests are keyed with the
8-digit key prefix followed by the header's device-type codes, each written with three
digits, in ascending order.

Switches shape the file the way the readers' edge cases need: NUL padding around the JSON,
the reserved word, a gap between the header area and the image, a file cut short, another
key prefix. Digests always cover what the file announces, so a test that wants a bad digest
changes bytes afterwards (`patched`).

    python image_signer.py OUT.tbin IMAGE.bin '{"ver": "1.0", "dev_type": 9, ...}'
"""

import hashlib
import hmac
import json
import struct
import sys

DEFAULT_PREFIX = "47120583"
PREAMBLE_SIZE = 80
HASH_SIZE = 32


def device_types(header):
    """The device types a key is made of: "DEV_TYPE" when it holds any, else "dev_type"
    (none for a header without either)."""
    types = header.get("DEV_TYPE") or header.get("dev_type")
    if types is None:
        return []
    return types if isinstance(types, list) else [types]


def type_codes(types):
    return "".join(f"{int(t):03d}" for t in sorted(types, key=int))


def image_key(header, prefix=DEFAULT_PREFIX, types=None):
    return (prefix + type_codes(device_types(header) if types is None else types)).encode()


def sign(header, image, *, prefix=DEFAULT_PREFIX, key_types=None, pad_before=0, pad_after=0,
         reserved=0, gap=0, truncate=None):
    """The bytes of one container.

    `header` is a dict (written as JSON) or the header text itself; `key_types` overrides the
    device types the key is made of; `gap` puts that many filler bytes between the header
    area and the image (the preamble's image offset points past them); `truncate` keeps only
    that many bytes of the finished file.
    """
    text = header if isinstance(header, str) else json.dumps(header)
    header_area = b"\0" * pad_before + text.encode() + b"\0" * pad_after
    key_header = {} if isinstance(header, str) else header
    key = image_key(key_header, prefix, key_types)
    image_start = PREAMBLE_SIZE + len(header_area) + gap
    preamble = struct.pack(">IIII", len(header_area), len(image), image_start, reserved)
    preamble += hmac.new(key, header_area, hashlib.sha256).digest()
    preamble += hmac.new(key, image, hashlib.sha256).digest()
    data = preamble + header_area + b"\xa5" * gap + image
    return data if truncate is None else data[:truncate]


def write(path, header, image, **switches):
    with open(path, "wb") as f:
        f.write(sign(header, image, **switches))
    return path


def patched(data, offset, new_bytes):
    """`data` with the bytes at `offset` replaced (a length field, a digest, an image byte)."""
    return data[:offset] + new_bytes + data[offset + len(new_bytes):]


def word(value):
    """A preamble length field, for `patched`."""
    return struct.pack(">I", value)


if __name__ == "__main__":
    out, image_path, header_json = sys.argv[1:4]
    with open(image_path, "rb") as f:
        write(out, json.loads(header_json), f.read())
