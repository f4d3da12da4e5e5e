"""Helpers for the core's tests: run a plan into files or into a collecting sink."""
import os

from dataprocess import _core


class CollectingSink:
    """A sink as the XLSX writer is one: write(rows) batches, then close()."""

    def __init__(self):
        self.rows = []
        self.closed = 0

    def write(self, rows):
        assert not self.closed
        self.rows.extend(rows)

    def close(self):
        self.closed += 1


def csv_input(path, encoding="auto", separator="auto"):
    return {"path": str(path), "encoding": encoding, "separator": separator}


def run_to_sink(inputs, verb="copy", progress=None, **params):
    """Runs the plan with every output a CollectingSink; returns (result, {key: rows})."""
    sinks = {}

    def open_sink(key):
        sinks[key] = CollectingSink()
        return sinks[key]

    result = _core.run(dict(inputs=inputs, output={"open": open_sink}, verb=verb, **params), progress)
    assert all(sink.closed == 1 for sink in sinks.values())
    return result, {key: sink.rows for key, sink in sinks.items()}


def run_to_files(folder, inputs, verb="copy", encoding=None, separator=None, progress=None, **params):
    """Runs the plan with every output a file in `folder`; returns (result, {key: bytes})."""
    paths = {}

    def open_file(key):
        paths[key] = os.path.join(str(folder), "out-%s.csv" % (key,))
        return paths[key]

    output = {"open": open_file, "encoding": encoding, "separator": separator}
    result = _core.run(dict(inputs=inputs, output=output, verb=verb, **params), progress)
    contents = {}
    for key, path in paths.items():
        with open(path, "rb") as file:
            contents[key] = file.read()
    return result, contents


def write(folder, name, data):
    path = os.path.join(str(folder), name)
    with open(path, "wb") as file:
        file.write(data)
    return path
