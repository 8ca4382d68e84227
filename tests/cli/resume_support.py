"""What the resume tests share: the paths a run's journals hold, and what a
resumed run says it took from them."""
import os
import re


def journal_paths(state):
    """The paths the journals in `state` hold, as their lines have them: a
    hashed run's lines have the hash after the CRC."""
    paths = []
    directory = os.path.join(state, "pelorin")
    for name in os.listdir(directory) if os.path.isdir(directory) else []:
        with open(os.path.join(directory, name), "rb") as f:
            header, _, records = f.read().rpartition(b"\nrecords\n")
        fields = 8 if b"\nhash " in header else 7
        paths += [line.split(b" ", fields)[fields].decode() for line in records.split(b"\n")
                  if line.count(b" ") >= fields]
    return paths


def journal_files(state):
    directory = os.path.join(state, "pelorin")
    return [os.path.join(directory, name) for name in os.listdir(directory)] if os.path.isdir(directory) else []


def kept_by_resume(err):
    """The files and bytes a resumed run said it took from the journal."""
    said = re.search(rb"resumed: (\d+) files \((\d+) bytes\) read before the stop", err)
    return (int(said.group(1)), int(said.group(2))) if said else (0, 0)

