#!/usr/bin/env python3
"""Lists of strong hashes and BagIt bags checked with --check, as users meet
them: lists written at test time by sha256sum, sha256sum --tag, md5sum and
b3sum of a tree with a newline and a backslash in its names, clean and
with exactly the file whose byte was flipped named; the algorithm told by
a list's name, its hash's length or --hash; and bags written by hand to
RFC 8493 in a table of valid, invalid and warning cases. Hashes are those
of hashlib, the bags' oracle; the tools write the lists.

Usage: foreign_hash_test.py PELORIN_SCAN ORACLE_TOOL MAN_PAGE
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_support import SCAN, run  # noqa: E402

# Names the lists escape (a backslash, a line feed) and names they do not.
NAMES = ["empty", "a", "with space", "back\\slash", "new\nline", "sub/b", "sub/deeper/c"]
# As the check shows each: escaped as every name is.
SHOWN = {"back\\slash": "back\\\\slash", "new\nline": "new\\nline"}


def flip(path, at=0):
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)
        f.seek(at)
        f.write(bytes([byte[0] ^ 0x20]))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class HashLists(unittest.TestCase):
    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-hashes-")
        self.root = os.path.join(self.where, "tree")
        self.files = {}
        for i, name in enumerate(NAMES):
            self.files[name] = os.urandom(i * 2999)
            write(os.path.join(self.root, name), self.files[name])

    def tearDown(self):
        shutil.rmtree(self.where)

    def written(self, command, name):
        out = subprocess.run(command + NAMES, cwd=self.root, capture_output=True, check=True).stdout
        path = os.path.join(self.where, name)
        write(path, out)
        return path

    def check(self, *args):
        got = run(SCAN, "-q", *args, self.root)
        return got.returncode, got.stdout.decode(errors="replace"), got.stderr.decode(errors="replace")

    def test_lists_written_by_the_tools_check_clean_and_name_exactly_a_flipped_byte(self):
        writers = [
            (["sha256sum"], "SHA256SUMS", "sha256sum", "sha256"),
            (["sha256sum", "--tag"], "tagged.txt", "bsd", "sha256"),
            (["md5sum"], "list.md5", "md5sum", "md5"),
            (["md5sum", "--tag"], "list.txt", "bsd", "md5"),
            (["sha512sum"], "list.txt", "sha512sum", "sha512"),
            (["b3sum"], "B3SUMS", "b3sum", "blake3"),
        ]
        for command, name, form, algorithm in writers:
            for flipped in ("new\nline", "back\\slash"):
                with self.subTest(command=command, flipped=flipped):
                    listed = self.written(command, name)
                    self.assertEqual(self.check("--check", listed), (0, "all 7 files match\n", ""))
                    flip(os.path.join(self.root, flipped), 100)
                    try:
                        status, out, _ = self.check("--check", listed)
                        shown = SHOWN[flipped]
                        self.assertEqual((status, out), (3, "changed: %s\n1 changed, 0 missing, of 7 files\n" % shown))
                        status, out, _ = self.check("--json", "--check", listed)
                        result = json.loads(out)
                        self.assertEqual((status, result["changed"], result["list"], result["bag"], result["hash"]),
                                         (3, [shown], form, None, algorithm))
                    finally:
                        write(os.path.join(self.root, flipped), self.files[flipped])

    def test_a_blake3_list_named_otherwise_is_told_by_hash(self):
        listed = self.written(["b3sum"], "hashes.txt")
        # By its length alone, SHA-256's: every file differs, and a note says why.
        got = run(SCAN, "--check", listed, self.root)
        self.assertEqual(got.returncode, 3)
        self.assertIn(b"7 changed", got.stdout)
        self.assertIn(b"--hash blake3", got.stderr)
        self.assertEqual(self.check("--hash", "blake3", "--check", listed), (0, "all 7 files match\n", ""))
        self.assertEqual(self.check("--hash=sha1", "--check", listed)[:2], (2, ""))
        got = run(SCAN, "--hash", "sha384", "--check", listed, self.root)
        self.assertEqual((got.returncode, got.stderr),
                         (2, b"pelorin-scan: --hash takes md5, sha1, sha256, sha512 or blake3, not: sha384\n"))

    def test_a_missing_file_and_files_not_listed(self):
        listed = self.written(["sha256sum"], "SHA256SUMS")
        os.remove(os.path.join(self.root, "a"))
        write(os.path.join(self.root, "sub", "extra"), b"not listed")
        status, out, _ = self.check("--new", "--check", listed)
        self.assertEqual((status, sorted(out.splitlines())),
                         (3, sorted(["missing: a", "new: sub/extra",
                                     "0 changed, 1 missing, of 7 files; 1 file here not in the list"])))

    def test_lines_refused_naming_them_and_no_resume(self):
        listed = self.written(["md5sum"], "list.md5")
        with open(listed, "ab") as f:
            f.write(hashlib.sha1(b"x").hexdigest().encode() + b"  other\n")
        status, out, err = self.check("--check", listed)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "pelorin-scan: %s:8: a hash of 40 hexadecimal digits, where md5's has 32\n" % listed)
        outside = os.path.join(self.where, "outside.sha256")
        write(outside, hashlib.sha256(b"").hexdigest().encode() + b"  ../tree/empty\n")
        status, _, err = self.check("--check", outside)
        self.assertEqual((status, err), (2, "pelorin-scan: %s:1: a path outside the root: ../tree/empty\n" % outside))
        # With nothing to resume, a check by hash starts from the beginning.
        listed = self.written(["sha256sum"], "SHA256SUMS")
        self.assertEqual(self.check("--resume", "--check", listed), self.check("--check", listed))


def oxum(files):
    return "%d.%d" % (sum(len(data) for data in files.values()), len(files))


class Bags(unittest.TestCase):
    """Each case makes a bag by hand, changes it, and checks it."""

    def setUp(self):
        self.where = tempfile.mkdtemp(prefix="pelorin-bag-")
        self.bag = os.path.join(self.where, "bag")
        self.payload = {"data/a.txt": b"hello\n", "data/sub/b.bin": os.urandom(70000), "data/empty": b"",
                        "data/new\nline%": b"percent-encoded\n"}

    def tearDown(self):
        shutil.rmtree(self.where)

    @staticmethod
    def encoded(path):
        return path.replace("%", "%25").replace("\n", "%0A").replace("\r", "%0D")

    def manifest(self, algorithm, files):
        return "".join("%s  %s\n" % (hashlib.new(algorithm, data).hexdigest(), self.encoded(path))
                       for path, data in files.items()).encode()

    def make(self, version="1.0", algorithms=("sha256",), tags=("sha256",), info=None):
        for path, data in self.payload.items():
            write(os.path.join(self.bag, path), data)
        write(os.path.join(self.bag, "bagit.txt"),
              b"BagIt-Version: %s\nTag-File-Character-Encoding: UTF-8\n" % version.encode())
        write(os.path.join(self.bag, "bag-info.txt"),
              info if info is not None else b"Source-Organization: here\nPayload-Oxum: %s\n" % oxum(
                  self.payload).encode())
        for algorithm in algorithms:
            write(os.path.join(self.bag, "manifest-%s.txt" % algorithm), self.manifest(algorithm, self.payload))
        self.tag(tags)

    def tag(self, tags=("sha256",)):
        for algorithm in tags:
            listed = {}
            for name in sorted(os.listdir(self.bag)):
                if os.path.isfile(os.path.join(self.bag, name)) and not name.startswith("tagmanifest-"):
                    with open(os.path.join(self.bag, name), "rb") as f:
                        listed[name] = f.read()
            write(os.path.join(self.bag, "tagmanifest-%s.txt" % algorithm), self.manifest(algorithm, listed))

    def check(self, *extra):
        got = run(SCAN, "-q", *extra, "--check", self.bag)
        return got.returncode, got.stdout.decode(errors="replace"), got.stderr.decode(errors="replace")

    def test_a_table_of_bags(self):
        def corrupt(test):
            flip(os.path.join(test.bag, "data/sub/b.bin"), 4000)

        def extra(test):
            write(os.path.join(test.bag, "data/extra"), b"unlisted")

        def remove(test):
            os.remove(os.path.join(test.bag, "data/a.txt"))

        def outside(test):
            with open(os.path.join(test.bag, "manifest-sha256.txt"), "ab") as f:
                f.write(hashlib.sha256(b"").hexdigest().encode() + b"  data/../../etc/passwd\n")

        def wrong_oxum(test):
            test.make(info=b"Payload-Oxum: 1.1\n")

        def tag_edited(test):
            with open(os.path.join(test.bag, "bag-info.txt"), "ab") as f:
                f.write(b"Contact-Name: someone\n")

        def other_lists_less(test):
            less = dict(test.payload)
            del less["data/empty"]
            write(os.path.join(test.bag, "manifest-md5.txt"), test.manifest("md5", less))
            test.tag()

        def fetch(test):
            write(os.path.join(test.bag, "fetch.txt"), b"https://example.org/a.txt 6 data/a.txt\n")
            os.remove(os.path.join(test.bag, "data/a.txt"))
            test.tag()

        def unknown(test):
            write(os.path.join(test.bag, "manifest-sha384.txt"), test.manifest("sha384", test.payload))
            write(os.path.join(test.bag, "notes.txt"), b"a tag file no tag manifest lists\n")

        def version(text):
            return lambda test: write(os.path.join(test.bag, "bagit.txt"), text)

        make_md5 = {"algorithms": ("sha256", "md5"), "tags": ("sha256", "md5")}
        # (what, how the bag is made, how it is then changed, status, lines
        # of the report that must be there, valid in --json)
        cases = [
            ("valid", {}, None, 0, ["all 7 files match", "bag 1.0 valid, by manifest-sha256.txt"], True),
            ("version 0.97", {"version": "0.97"}, None, 0, ["bag 0.97 valid, by manifest-sha256.txt"], True),
            ("several manifests: the strongest checked, the others warned of", make_md5, None, 0,
             ["bag: warning: manifest-md5.txt: its md5 hashes are not checked: a check reads one hash of each "
              "file, manifest-sha256.txt's",
              "bag: warning: tagmanifest-md5.txt: its md5 hashes are not checked: a check reads one hash of each "
              "file, manifest-sha256.txt's", "bag 1.0 valid, by manifest-sha256.txt"], True),
            ("sha512 is stronger", {"algorithms": ("md5", "sha512"), "tags": ()}, None, 0,
             ["bag 1.0 valid, by manifest-sha512.txt"], True),
            ("an unknown algorithm and an unlisted tag file", {}, unknown, 0,
             ["bag: warning: manifest-sha384.txt: an algorithm not read here: not checked", "bag 1.0 valid, by "
              "manifest-sha256.txt"], True),
            ("a corrupt file", {}, corrupt, 3, ["changed: data/sub/b.bin", "bag 1.0 invalid, by manifest-sha256.txt"],
             False),
            ("an extra payload file", {}, extra, 3,
             ["new: data/extra", "bag: Payload-Oxum %s, where the payload found is %d.5" % (
                 oxum(self.payload), sum(map(len, self.payload.values())) + 8), "bag 1.0 invalid, by "
              "manifest-sha256.txt"], False),
            ("a missing file", {}, remove, 3, ["missing: data/a.txt", "bag 1.0 invalid, by manifest-sha256.txt"],
             False),
            ("Payload-Oxum wrong", {}, wrong_oxum, 3,
             ["bag: Payload-Oxum 1.1, where the payload found is %s" % oxum(self.payload),
              "bag 1.0 invalid, by manifest-sha256.txt"], False),
            ("a tag file edited", {}, tag_edited, 3, ["changed: bag-info.txt", "bag 1.0 invalid, by "
                                                      "manifest-sha256.txt"], False),
            ("another manifest lists other files", {"algorithms": ("sha256",)}, other_lists_less, 3,
             ["bag: manifest-sha256.txt lists data/empty, which manifest-md5.txt does not",
              "bag 1.0 invalid, by manifest-sha256.txt"], False),
            ("a holey bag", {}, fetch, 3,
             ["missing: data/a.txt", "bag: to fetch: data/a.txt (6 bytes) from https://example.org/a.txt, "
              "not fetched", "bag 1.0 invalid, by manifest-sha256.txt"], False),
        ]
        for what, made, change, status, lines, valid in cases:
            with self.subTest(what):
                shutil.rmtree(self.bag, ignore_errors=True)
                self.make(**made)
                if change:
                    change(self)
                got, out, err = self.check()
                self.assertEqual(got, status, out + err)
                for line in lines:
                    self.assertIn(line, out.splitlines())
                got, out, _ = self.check("--json")
                result = json.loads(out)
                self.assertEqual((got, result["list"], result["bag"]["valid"]), (status, "bagit", valid))
        refused = [
            ("a path outside the bag", outside, "manifest-sha256.txt:5: a path outside the root: data/../../etc/passwd"),
            ("another version", version(b"BagIt-Version: 2.0\nTag-File-Character-Encoding: UTF-8\n"),
             "bagit.txt:1: BagIt 2.0, where 1.0 and 0.97 are read"),
            ("another encoding", version(b"BagIt-Version: 1.0\nTag-File-Character-Encoding: ISO-8859-1\n"),
             "bagit.txt:2: tag files in ISO-8859-1, where UTF-8 is read"),
            ("no bagit.txt", lambda test: os.remove(os.path.join(test.bag, "bagit.txt")), "bagit.txt: cannot be read"),
        ]
        for what, change, message in refused:
            with self.subTest(what):
                shutil.rmtree(self.bag, ignore_errors=True)
                self.make()
                change(self)
                got, out, err = self.check()
                self.assertEqual((got, out), (2, ""), err)
                self.assertIn(message, err)
                self.assertEqual(json.loads(self.check("--json")[1])["list"], None)

    def test_a_copy_of_a_bag_is_checked_where_named_and_by_hash(self):
        self.make(algorithms=("sha256", "md5"), tags=("sha256", "md5"))
        copy = os.path.join(self.where, "copy")
        shutil.copytree(self.bag, copy)
        flip(os.path.join(copy, "data/a.txt"))
        got = run(SCAN, "-q", "--check", self.bag, copy)
        self.assertEqual(got.returncode, 3)
        self.assertIn(b"changed: data/a.txt", got.stdout.splitlines())
        got = run(SCAN, "-q", "--hash", "md5", "--check", self.bag)
        self.assertEqual(got.returncode, 0)
        self.assertIn(b"bag 1.0 valid, by manifest-md5.txt", got.stdout.splitlines())
        got = run(SCAN, "-q", "--hash", "sha1", "--check", self.bag)
        self.assertEqual(got.returncode, 2)
        self.assertIn(b"no manifest-sha1.txt, which --hash asks for", got.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
