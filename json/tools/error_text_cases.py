#!/usr/bin/env python3
"""Builds the table of request bodies whose decoding outcome json/tests/error_texts_test.cpp checks.

    error_text_cases.py write REFERENCE OUT.tsv   # run every case through a reference decoder, write the table
    error_text_cases.py compare TOOL TABLE.tsv    # run the table's bodies through TOOL, list differences

REFERENCE and TOOL both read lines "TYPE<TAB>base64(body)" and print one line per case: "ok",
"syntax<TAB>text" or "data<TAB>text" (TOOL is build-*/json/json_decode_tool). Table lines are
"TYPE<TAB>body<TAB>outcome" with body and outcome escaped by escape() below.
"""
import base64
import subprocess
import sys

Z32 = [0] * 32


def jstr(s):
    return '"' + s + '"'


def arr(xs):
    return "[" + ",".join(str(x) for x in xs) + "]"


# Field lists: (name, kind, valid JSON value).
TYPES = {
    "TxSubmitRequest": [
        ("public_inputs_hex", "str", jstr("00ff")),
        ("sender_public_key_hex", "str", jstr("ab")),
        ("signature_hex", "str", jstr("cd")),
        ("input_value", "u64", "100"),
        ("input_blinding_hex", "str", jstr("01")),
        ("spending_secret_hex", "str", jstr("02")),
        ("output_owner", "str", jstr("owner")),
        ("output_value", "u64", "90"),
        ("output_blinding_hex", "str", jstr("03")),
        ("merkle_leaf_index", "u64", "0"),
        ("merkle_siblings_hex", "strlist", '["aa","bb"]'),
    ],
    "TieredTxSubmitRequest": [
        ("tiered_public_inputs_hex", "str", jstr("00")),
        ("sender_public_key_hex", "str", jstr("11")),
        ("signature_hex", "str", jstr("22")),
    ],
    "CheckpointProof": [
        ("start_height", "u64", "1"),
        ("end_height", "u64", "2"),
        ("initial_state_root", "arr32", arr(Z32)),
        ("final_state_root", "arr32", arr([0] * 31 + [255])),
        ("nullifier_accumulator", "arr32", arr(Z32)),
        ("total_transactions", "u64", "3"),
        ("recursive_proof_bytes", "bytes", "[84,76,86,78]"),
    ],
    "NoteScanRequest": [("address", "str", jstr("addr"))],
    "FuzzySyncQuery": [
        ("bucket_id", "u16", "4660"),
        ("start_leaf_index", "u64", "0"),
        ("max_results", "u64", "16"),
    ],
    "EncryptedVault": [
        ("version", "u32", "1"),
        ("kdf", "str", jstr("argon2id_chacha20poly1305")),
        ("salt_hex", "str", jstr("00")),
        ("nonce_hex", "str", jstr("11")),
        ("ciphertext_hex", "str", jstr("22")),
    ],
    "PaymentReceipt": [
        ("tx_hash_hex", "str", jstr("aa")),
        ("recipient", "str", jstr("vantorel1xyz")),
        ("amount", "u64", "5"),
        ("blinding_hex", "str", jstr("bb")),
        ("output_commitment_hex", "str", jstr("cc")),
        ("memo_hex", "str", jstr("")),
    ],
}


def obj(fields, sep=",", colon=":"):
    return "{" + sep.join(jstr(n) + colon + v for n, _, v in fields) + "}"


def seq(fields):
    return "[" + ",".join(v for _, _, v in fields) + "]"


# Values tried in place of a field's value (and inside lists).
NUMBERS = [
    "0", "1", "255", "256", "65535", "65536", "4294967295", "4294967296", "18446744073709551615",
    "18446744073709551616", "99999999999999999999", "123456789012345678901234567890", "-0", "-1", "-255",
    "-9223372036854775808", "-9223372036854775809", "-18446744073709551616", "00", "01", "-01", "0.0", "1.0",
    "1.5", "-1.5", "0.1", "0.30000000000000004", "1e2", "1E2", "1e+2", "1e-2", "-1e2", "1.5e3", "0e0", "0e99999",
    "1e308", "1.7976931348623157e308", "1.8e308", "1e309", "-1e309", "1e-307", "1e-324", "5e-324", "2.5e-324",
    "1e-400", "1e2147483647", "1e2147483648", "1e-2147483648", "1e-99999999999", "0e99999999999",
    "1e99999999999", "184467440737095516199.1", "123456789012345678901.", "12345678901234567890.5",
    "1.23456789012345678901234567890", "0.000000000000000000000000000001", "9007199254740993",
    "18446744073709551615.0", "1.", "1.e5", ".5", "-", "--1", "+1", "1e", "1e+", "1e-", "1ea", "1.a", "-a",
    "0x10", "1_000", "Infinity", "NaN", "-Infinity", "1 2",
]
STRINGS = [
    '""', '"x"', '"\'"', '"\\""', '"\\\\"', '"\\/"', '"\\b\\f\\n\\r\\t"', '"\\u0000"', '"\\u001f"', '"\\u0041"',
    '"\\u00e9"', '"\\u00E9"', '"\\u20ac"', '"\\ud83d\\ude00"', '"\\uD83D\\uDE00"', '"\\ud800"', '"\\udc00"',
    '"\\ud800\\u0041"', '"\\ud800x"', '"\\ud800\\n"', '"\\ud800\\udbff"', '"\\udbff\\udfff"', '"\\u12"',
    '"\\u12g4"', '"\\uZZZZ"', '"\\x"', '"\\a"', '"\\U0041"', '"\\', '"\\u', '"\\u00', '"\\ud800\\',
    '"\\ud800\\u', '"\\ud800\\ud', '"abc', '"a\tb"', '"a\nb"', '"a\x00b"', '"a\x1fb"', '"a\x7fb"',
    '"\xc3\xa9"', '"\xe2\x82\xac"', '"\xf0\x9f\x98\x80"', '"\xc3"', '"\xc3x"', '"\xe2\x82"', '"\x80"', '"\xff"',
    '"\xc0\xaf"', '"\xe0\x80\xaf"', '"\xed\xa0\x80"', '"\xf4\x90\x80\x80"', '"\xf8\x88\x80\x80\x80"',
    '"\\u00e9\xc3"', '"\xc3\\u00a9"', '"\\u0301"', '"a\\u0301"', '"\\u200b"', '"\\u00ad"', '"\\u00a0"',
    '"\\u2028"', '"\\ue000"', '"\\udbff\\udffd"', '"\\ufeff"', '"\\u0085"', '"\\u007f"', '"\\u0378"',
    '"\\u3000"', '"\xe1\x85\x9f"', '"tab\\there"', '"quote\\"s"', "\"\\u0041\\u0042'\"",
]
OTHERS = [
    "null", "true", "false", "nul", "tru", "fals", "nulll", "truex", "n", "t", "f", "NULL", "True", "[]", "{}",
    "[1]", '["a"]', "[[]]", "{\"a\":1}", "[1,]", "[,1]", "[1 2]", "{\"a\"}", "{\"a\":}", "{1:2}", "{,}",
    "[", "{", "]", "}", ":", ",", "x", "'a'", "", " ", "\n", "\t", "\r", "\x0c", "\x00", "\xef\xbb\xbf1",
    "[" * 10 + "]" * 10, "[" * 130 + "]" * 130, "{\"a\":" * 130 + "1" + "}" * 130,
]
ALL_VALUES = NUMBERS + STRINGS + OTHERS
SOME_VALUES = ["1", "-1", "1.5", "18446744073709551616", '"x"', '"\\ud800"', "null", "true", "[]", "{}", "[1,", "x"]
# Fields tried with every value above, in both forms.
FULLY_TRIED = {
    ("TxSubmitRequest", "input_value"), ("TxSubmitRequest", "output_owner"),
    ("TxSubmitRequest", "merkle_siblings_hex"), ("CheckpointProof", "initial_state_root"),
    ("CheckpointProof", "recursive_proof_bytes"), ("NoteScanRequest", "address"),
    ("FuzzySyncQuery", "bucket_id"), ("EncryptedVault", "version"),
}


def cases():
    out = []
    add = lambda t, b: out.append((t, b))
    for t, fields in TYPES.items():
        good_obj, good_seq = obj(fields), seq(fields)
        add(t, good_obj)
        add(t, good_seq)
        add(t, obj(fields, sep=" ,\n ", colon=" :\t") + "\n \r\t")
        add(t, "\n\n  " + good_obj + "  \n")
        # Every prefix of both forms: each place where the input can end.
        for k in range(len(good_obj)):
            add(t, good_obj[:k])
        for k in range(len(good_seq)):
            if not (t == "CheckpointProof" and k % 3):
                add(t, good_seq[:k])
        # Each byte replaced by a few others, and deleted; something after the value.
        # (positions inside long runs of array elements are sampled)
        positions = [k for k in range(len(good_obj)) if not (t == "CheckpointProof" and k > 60 and k % 6)]
        for k in positions:
            for r in [",", "]", "}", '"', ":", "x", "\n", "{", "[", "0", "\\", "\x01"][(k % 5):(k % 5) + 3]:
                add(t, good_obj[:k] + r + good_obj[k + 1:])
            add(t, good_obj[:k] + good_obj[k + 1:])
        for k in range(len(good_seq)):
            if t == "CheckpointProof" and k > 30 and k % 6:
                continue
            add(t, good_seq[:k] + [",", "]", "x", " ", "["][k % 5] + good_seq[k + 1:])
        for tail in ["x", ",", " x", "\n\n x", "{}", "[]", "1", "}", "]", "\x00", "  ", "\n"]:
            add(t, good_obj + tail)
            add(t, good_seq + tail)
        # Each field missing, duplicated, given with every kind of value.
        for k in range(len(fields)):
            add(t, obj(fields[:k] + fields[k + 1:]))
            add(t, obj(fields + [fields[k]]))
            add(t, obj([fields[k]] + fields))
            full = (t, fields[k][0]) in FULLY_TRIED
            for v in ALL_VALUES if full else SOME_VALUES:
                f2 = list(fields)
                f2[k] = (fields[k][0], fields[k][1], v)
                add(t, obj(f2))
                if full:
                    add(t, seq(f2))
        # Unknown keys with every kind of value, before and after the fields, repeated.
        for v in ALL_VALUES if t == "NoteScanRequest" else SOME_VALUES:
            add(t, obj([("zz", "", v)] + fields))
        add(t, obj(fields + [("zz", "", "1"), ("zz", "", "[1,{\"a\":[null]}]")]))
        for key in ['"\\u0061"', '"\xff"', '"\\ud800"', '"a\x01"', '"\\q"', "1", "null", '"ab', "'a'"]:
            add(t, "{" + key + ":1," + good_obj[1:])
        # Array form of every length around the right one.
        for n in range(0, len(fields) + 3):
            vals = [f[2] for f in fields] + ['"x"', "1", "[]"]
            add(t, "[" + ",".join(vals[:n]) + "]")
        # Top-level values of every kind.
        for v in ALL_VALUES if t in ("TxSubmitRequest", "NoteScanRequest") else SOME_VALUES:
            add(t, v)
    # Multi-line bodies, as the wallet's files are written: line and column counting.
    for t in ("FuzzySyncQuery", "PaymentReceipt"):
        pretty = "{\n  " + ",\n  ".join(jstr(n) + ": " + v for n, _, v in TYPES[t]) + "\n}"
        for k in range(len(pretty) + 1):
            add(t, pretty[:k])
            for r in ["x", ",", "\n", "\r\n", '"']:
                add(t, pretty[:k] + r + pretty[k + 1:])
    # Lists: elements of every kind.
    for v in ALL_VALUES:
        add("TxSubmitRequest", '{"merkle_siblings_hex":["a",' + v + "]}")
        add("CheckpointProof", '{"recursive_proof_bytes":[1,' + v + "]}")
        add("CheckpointProof", '{"initial_state_root":[' + v + "," + ",".join(["0"] * 31) + "]}")
    for n in [0, 1, 4, 31, 32, 33, 64]:
        add("CheckpointProof", '{"initial_state_root":' + arr([7] * n) + "}")
        add("CheckpointProof", '{"nullifier_accumulator":' + arr([7] * n) + "," + obj(TYPES["CheckpointProof"])[1:])
    for sep in [",]", " , ]", ",,", " ]", "\n]"]:
        add("CheckpointProof", '{"initial_state_root":[' + ",".join(["1"] * 32) + sep + "}")
        add("TxSubmitRequest", '{"merkle_siblings_hex":["a"' + sep + "}")
    return out


def escape(data):
    s = []
    for b in data:
        if b == 0x5C:
            s.append("\\\\")
        elif b == 9:
            s.append("\\t")
        elif b == 10:
            s.append("\\n")
        elif b == 13:
            s.append("\\r")
        elif b < 0x20 or b >= 0x7F:
            s.append("\\x%02x" % b)
        else:
            s.append(chr(b))
    return "".join(s)


def run(program, items):
    data = "".join(f"{t}\t{base64.b64encode(b).decode()}\n" for t, b in items).encode()
    res = subprocess.run([program], input=data, capture_output=True, check=True).stdout
    lines = res.split(b"\n")[: len(items)]
    assert len(lines) == len(items), "decoder printed too few lines"
    return lines


def unescape(s):
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c == "\\":
            n = s[i + 1]
            if n == "x":
                out.append(int(s[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"\\": b"\\", "t": b"\t", "n": b"\n", "r": b"\r"}[n]
            i += 2
            continue
        out.append(ord(c))
        i += 1
    return bytes(out)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("write", "compare"):
        sys.exit(__doc__)
    mode, program, path = sys.argv[1:]
    if mode == "write":
        seen, items = set(), []
        for t, body in cases():
            b = body.encode("latin-1")
            if (t, b) not in seen:
                seen.add((t, b))
                items.append((t, b))
        results = run(program, items)
        with open(path, "w", encoding="ascii") as f:
            for (t, b), r in zip(items, results):
                f.write(f"{t}\t{escape(b)}\t{escape(r)}\n")
        print(f"{len(items)} cases written to {path}")
    else:
        rows = [line.rstrip("\n").split("\t") for line in open(path, encoding="ascii")]
        items = [(t, unescape(b)) for t, b, _ in rows]
        results = run(program, items)
        bad = 0
        for (t, b, want), got in zip(rows, results):
            if escape(got) != want:
                bad += 1
                if bad <= 40:
                    print(f"{t}\t{b}\n  want {want}\n  got  {escape(got)}")
        print(f"{len(rows) - bad}/{len(rows)} cases match")
        sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
