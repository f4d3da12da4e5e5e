"""Cell-by-cell comparison of one tool's outputs with the baseline's, parsed with the csv module.

Columns are matched by header name (a peer may order them differently); rows are compared in order,
or as multisets for the jobs in jobs.UNORDERED. Outputs are matched by kind: one file; parts in the
order of their numbers; classes by the value of the classifying column in their rows.
"""
import collections
import csv
import itertools
import os
import re

import jobs


def records(path, encoding):
    with open(path, encoding=encoding, newline="") as f:
        yield from csv.reader(f)


def _number_key(path):
    return [int(n) for n in re.findall(r"\d+", os.path.basename(path))] or [0]


def _class_of(path, encoding):
    rows = records(path, encoding)
    header = next(rows)
    first = next(rows, None)
    column = header.index(jobs.CLASSIFY_COLUMN)
    return first[column] if first and column < len(first) else ""


def match_outputs(function, encoding, baseline, candidate):
    """Pairs of (baseline file, candidate file), or raises AssertionError saying what differs."""
    kind = jobs.output_kind(function)
    if len(baseline) != len(candidate):
        raise AssertionError("%d output files, the baseline has %d" % (len(candidate), len(baseline)))
    if kind == "parts":
        return list(zip(sorted(baseline, key=_number_key), sorted(candidate, key=_number_key)))
    if kind == "classes":
        by_value = {_class_of(path, encoding): path for path in candidate}
        pairs = []
        for path in baseline:
            value = _class_of(path, encoding)
            if value not in by_value:
                raise AssertionError("no output for the class %r" % value)
            pairs.append((path, by_value[value]))
        return pairs
    return list(zip(baseline, candidate))


def compare_file(baseline, candidate, encoding, ordered):
    """None when both files hold the same cells; otherwise where they first differ."""
    expected, actual = records(baseline, encoding), records(candidate, encoding)
    header, their_header = next(expected), next(actual, [])
    if sorted(header) != sorted(their_header):
        return "%s: header %s, expected %s" % (os.path.basename(candidate), their_header, header)
    positions = [their_header.index(name) for name in header]

    def project(row):
        return tuple(row[i] if i < len(row) else "" for i in positions)

    if ordered:
        for number, (want, got) in enumerate(itertools.zip_longest(expected, actual), 2):
            if want is None or got is None:
                return "%s: %s rows than expected (from record %d)" % (
                    os.path.basename(candidate), "more" if want is None else "fewer", number)
            got = project(got)
            if tuple(want) != got:
                column = next(i for i in range(len(header)) if i >= len(want) or want[i] != got[i])
                return "%s: record %d, column %s: %r, expected %r" % (
                    os.path.basename(candidate), number, header[column], got[column],
                    want[column] if column < len(want) else None)
        return None
    counts = collections.Counter(hash(tuple(row)) for row in expected)
    counts.subtract(hash(project(row)) for row in actual)
    differing = sum(abs(n) for n in counts.values())
    return "%s: %d rows differ (compared as multisets)" % (os.path.basename(candidate), differing) if differing else None


def compare(function, encoding, baseline, candidate):
    """None when the candidate's outputs equal the baseline's cell for cell; otherwise a message."""
    try:
        pairs = match_outputs(function, encoding, baseline, candidate)
    except (AssertionError, ValueError, StopIteration) as error:
        return str(error) or type(error).__name__
    ordered = function not in jobs.UNORDERED
    for want, got in pairs:
        try:
            difference = compare_file(want, got, encoding, ordered)
        except (UnicodeDecodeError, csv.Error) as error:
            difference = "%s: %s" % (os.path.basename(got), error)
        if difference:
            return difference
    return None
