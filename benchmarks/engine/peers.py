"""The peers: each function done the way a user of each library would do it, with its best
settings for text (every cell a string, nothing inferred, empty cells kept as empty).

Run as a process of its own, so that the time counts the interpreter and the library's import:
    python peers.py TOOL JOB_JSON
JOB_JSON: {"function", "inputs": [paths], "table2": path or null, "out": folder, "encoding",
"split_rows"}. Miller is not Python: `mlr_command` gives the harness its command line instead.

GBK input and output go through Python's codecs wherever the library cannot read or write GBK
itself, as its user must do.
"""
import csv
import json
import os
import shutil
import sys

import jobs

# ---------------------------------------------------------------- names of outputs, shared


def output_path(job, suffix=""):
    stem = os.path.splitext(os.path.basename(job["inputs"][0]))[0]
    return os.path.join(job["out"], "%s%s.csv" % (stem, suffix))


def part_path(job, number):
    return output_path(job, "_%04d" % number)


def class_path(job, value):
    return output_path(job, "_" + (value if value else "(空)"))


def source_name(path):
    return os.path.basename(path)


def read_header(path, encoding):
    with open(path, encoding=encoding, newline="") as f:
        return next(csv.reader(f))


def merged_header(paths, encoding):
    """The union of the files' headers in order of first appearance, then the source column."""
    header = []
    for path in paths:
        header += [name for name in read_header(path, encoding) if name not in header]
    return header + [jobs.SOURCE_COLUMN]


# ---------------------------------------------------------------- the csv module, streaming


def csvmod(job):
    encoding = job["encoding"]
    function = job["function"]

    def reader(path):
        f = open(path, encoding=encoding, newline="")
        return f, csv.reader(f)

    def writer(path):
        f = open(path, "w", encoding=encoding, newline="")
        return f, csv.writer(f, lineterminator="\n")

    def transform(rows_of):
        """One input to one output; rows_of(header, rows) yields the output rows, header first."""
        fin, rows = reader(job["inputs"][0])
        fout, out = writer(output_path(job))
        with fin, fout:
            out.writerows(rows_of(next(rows), rows))

    if function == "F1":
        def rows_of(header, rows):
            indices = [header.index(name) for name in jobs.KEEP_COLUMNS]
            yield jobs.KEEP_COLUMNS
            for row in rows:
                yield [row[i] if i < len(row) else "" for i in indices]
        transform(rows_of)
    elif function == "F2":
        fin, rows = reader(job["inputs"][0])
        with fin:
            header = next(rows)
            number, fout, out, count = 0, None, None, job["split_rows"]
            for row in rows:
                if count == job["split_rows"]:
                    if fout:
                        fout.close()
                    number += 1
                    fout, out = writer(part_path(job, number))
                    out.writerow(header)
                    count = 0
                out.writerow(row)
                count += 1
            if fout:
                fout.close()
    elif function == "F3":
        fin, rows = reader(job["inputs"][0])
        outputs = {}
        with fin:
            header = next(rows)
            column = header.index(jobs.CLASSIFY_COLUMN)
            for row in rows:
                value = row[column] if column < len(row) else ""
                if value not in outputs:
                    outputs[value] = writer(class_path(job, value))
                    outputs[value][1].writerow(header)
                outputs[value][1].writerow(row)
        for fout, _ in outputs.values():
            fout.close()
    elif function == "F4L":
        def rows_of(header, rows):
            yield header
            for row in rows:
                yield [jobs.LITERAL_WITH if cell == jobs.LITERAL_FIND else cell for cell in row]
        transform(rows_of)
    elif function == "F4R":
        import re
        pattern = re.compile(jobs.REGEX_FIND)

        def rows_of(header, rows):
            yield header
            for row in rows:
                yield [pattern.sub(jobs.REGEX_WITH, cell) for cell in row]
        transform(rows_of)
    elif function == "F5E":
        def rows_of(header, rows):
            yield header
            for row in rows:
                if any(row):
                    yield row
        transform(rows_of)
    elif function == "F5V":
        def rows_of(header, rows):
            column = header.index(jobs.DELETE_COLUMN)
            yield header
            for row in rows:
                if column >= len(row) or row[column] != jobs.DELETE_VALUE:
                    yield row
        transform(rows_of)
    elif function == "F6":
        header = merged_header(job["inputs"], encoding)
        fout, out = writer(output_path(job))
        with fout:
            out.writerow(header)
            for path in job["inputs"]:
                fin, rows = reader(path)
                with fin:
                    names = next(rows)
                    positions = [names.index(name) if name in names else None for name in header[:-1]]
                    source = source_name(path)
                    for row in rows:
                        out.writerow([row[i] if i is not None and i < len(row) else "" for i in positions] + [source])
    elif function == "F7":
        def rows_of(header, rows):
            yield jobs.NEW_HEADER
            yield header
            yield from rows
        transform(rows_of)
    elif function in ("F8L", "F8I"):
        fin, rows = reader(job["table2"])
        with fin:
            right_header = next(rows)
            key = right_header.index(jobs.JOIN_KEY)
            right = {}
            for row in rows:
                right.setdefault(row[key], []).append(row[:key] + row[key + 1:])
        empty = [[""] * (len(right_header) - 1)]
        keep_unmatched = function == "F8L"

        def rows_of(header, rows):
            left_key = header.index(jobs.JOIN_KEY)
            yield header + right_header[:key] + right_header[key + 1:]
            for row in rows:
                matches = right.get(row[left_key] if left_key < len(row) else "")
                if matches is None and keep_unmatched:
                    matches = empty
                for match in matches or ():
                    yield row + match
        transform(rows_of)


# ---------------------------------------------------------------- UTF-8 copies for the peers that read no GBK


class Utf8Staging:
    """polars and duckdb read and write UTF-8 only: a GBK input is transcoded to a UTF-8 copy
    beside the outputs, and an output is written as UTF-8 and transcoded back, as their user must."""

    def __init__(self, job):
        self.job = job
        self.utf8 = job["encoding"] == "utf-8"
        self.temporary = []

    def source(self, path):
        if self.utf8:
            return path
        copy = os.path.join(self.job["out"], ".utf8-%d-%s" % (len(self.temporary), os.path.basename(path)))
        transcode(path, self.job["encoding"], copy, "utf-8")
        self.temporary.append(copy)
        return copy

    def write(self, path, produce):
        """produce(target) writes UTF-8 CSV into target; the output lands at path in the job's encoding."""
        target = path if self.utf8 else path + ".utf8"
        produce(target)
        if not self.utf8:
            transcode(target, "utf-8", path, self.job["encoding"])
            os.remove(target)

    def close(self):
        for path in self.temporary:
            os.remove(path)


# ---------------------------------------------------------------- polars


def polars(job):
    """The lazy form, which parses only the columns a query needs and streams to the output
    (`scan_csv(...)...sink_csv(...)`); split and classify, which write many outputs from one pass,
    read the file once with the (multi-threaded) eager reader instead: polars 1.8 has no
    partitioned sink, and a lazy query per part or per value would scan the file once each."""
    import polars as pl

    function = job["function"]
    staging = Utf8Staging(job)

    def scan(path, **options):
        # infer_schema=False: every column is text, so leading zeros stay. Unquoted empty fields
        # read as null and are written back as empty fields; the filters below treat null as "".
        return pl.scan_csv(staging.source(path), infer_schema=False, **options)

    def sink(query, path):
        staging.write(path, query.sink_csv)

    def write(frame, path):
        staging.write(path, frame.write_csv)

    def empty(column):
        return pl.col(column).is_null() | (pl.col(column) == "")

    try:
        if function == "F7":
            sink(scan(job["inputs"][0], has_header=False, new_columns=jobs.NEW_HEADER), output_path(job))
        elif function == "F6":
            header = merged_header(job["inputs"], job["encoding"])
            parts = [scan(path).with_columns(pl.lit(source_name(path)).alias(jobs.SOURCE_COLUMN))
                     for path in job["inputs"]]
            sink(pl.concat(parts, how="diagonal").select(header), output_path(job))
        elif function == "F2":
            frame = pl.read_csv(staging.source(job["inputs"][0]), infer_schema=False)
            for number, start in enumerate(range(0, frame.height, job["split_rows"]), 1):
                write(frame.slice(start, job["split_rows"]), part_path(job, number))
        elif function == "F3":
            frame = pl.read_csv(staging.source(job["inputs"][0]), infer_schema=False)
            classes = frame.partition_by(jobs.CLASSIFY_COLUMN, maintain_order=True, as_dict=True)
            for value, part in classes.items():
                value = value[0] if isinstance(value, tuple) else value
                write(part, class_path(job, value or ""))
        else:
            query = scan(job["inputs"][0])
            if function == "F1":
                query = query.select(jobs.KEEP_COLUMNS)
            elif function == "F4L":
                query = query.with_columns(pl.all().replace(jobs.LITERAL_FIND, jobs.LITERAL_WITH))
            elif function == "F4R":
                # Rust's regex takes groups as ${1} in the replacement; \1 would be inserted literally.
                query = query.with_columns(pl.all().str.replace_all(jobs.REGEX_FIND, "${1}****${2}"))
            elif function == "F5E":
                names = query.collect_schema().names()
                query = query.filter(~pl.all_horizontal([empty(c) for c in names]))
            elif function == "F5V":
                query = query.filter(pl.col(jobs.DELETE_COLUMN).ne_missing(jobs.DELETE_VALUE))
            elif function in ("F8L", "F8I"):
                how = "left" if function == "F8L" else "inner"
                query = query.join(scan(job["table2"]), on=jobs.JOIN_KEY, how=how)
            sink(query, output_path(job))
    finally:
        staging.close()


# ---------------------------------------------------------------- pyarrow


def pyarrow(job):
    """The streaming reader (`open_csv`, batch by batch) and writer (`CSVWriter`): each batch is
    transformed and written as it comes, so memory stays that of a batch (表2 of the join is read whole)."""
    import pyarrow as pa
    import pyarrow.compute as pc
    from pyarrow import csv as pacsv

    encoding = job["encoding"]
    function = job["function"]
    text = pa.string()

    def options(path, column_names=None):
        names = column_names or read_header(path, encoding)
        return dict(read_options=pacsv.ReadOptions(encoding=encoding, column_names=column_names),
                    # Quoted line breaks need the slower parser: without it a file parses or fails
                    # depending on where blocks happen to end.
                    parse_options=pacsv.ParseOptions(newlines_in_values=True),
                    convert_options=pacsv.ConvertOptions(column_types={name: text for name in names},
                                                         strings_can_be_null=False,
                                                         quoted_strings_can_be_null=False))

    def batches(path, column_names=None):
        return pacsv.open_csv(path, **options(path, column_names))

    class Writer:
        """CSVWriter for UTF-8; for GBK each batch (whole records) is written as UTF-8 and encoded."""

        def __init__(self, path, schema):
            self.schema = schema
            if encoding == "utf-8":
                self.writer = pacsv.CSVWriter(path, schema)
            else:
                self.file, self.header = open(path, "wb"), True

        def write(self, batch):
            if encoding == "utf-8":
                self.writer.write_batch(batch)
                return
            buffer = pa.BufferOutputStream()
            pacsv.write_csv(pa.Table.from_batches([batch], self.schema), buffer,
                            pacsv.WriteOptions(include_header=self.header))
            self.header = False
            self.file.write(buffer.getvalue().to_pybytes().decode().encode(encoding))

        def close(self):
            if encoding == "utf-8":
                self.writer.close()
            else:
                if self.header:
                    self.write(pa.RecordBatch.from_pylist([], self.schema))
                self.file.close()

    def stream(reader, path, transform, schema=None):
        """Writes transform(batch) of every batch to path."""
        writer = None
        for batch in reader:
            batch = transform(batch)
            writer = writer or Writer(path, schema or batch.schema)
            if batch.num_rows:
                writer.write(batch)
        (writer or Writer(path, schema or reader.schema)).close()

    def of_columns(columns, names):
        return pa.RecordBatch.from_arrays(columns, names=names)

    source = job["inputs"][0]
    if function == "F7":
        stream(batches(source, jobs.NEW_HEADER), output_path(job), lambda b: b)
    elif function == "F6":
        header = merged_header(job["inputs"], encoding)
        schema = pa.schema([(name, text) for name in header])
        writer = Writer(output_path(job), schema)
        for path in job["inputs"]:
            name = source_name(path)
            for batch in batches(path):
                present = set(batch.schema.names)
                # Columns missing from a file come out null: written as empty fields.
                columns = [batch.column(n) if n in present else pa.nulls(batch.num_rows, text) for n in header[:-1]]
                writer.write(of_columns(columns + [pa.array([name] * batch.num_rows, text)], header))
        writer.close()
    elif function == "F1":
        reader = pacsv.open_csv(source, read_options=options(source)["read_options"],
                                parse_options=options(source)["parse_options"],
                                convert_options=pacsv.ConvertOptions(
                                    column_types={name: text for name in jobs.KEEP_COLUMNS},
                                    include_columns=jobs.KEEP_COLUMNS, strings_can_be_null=False,
                                    quoted_strings_can_be_null=False))
        stream(reader, output_path(job), lambda b: b)
    elif function == "F2":
        reader = batches(source)
        number, writer, room = 0, None, 0
        for batch in reader:
            while batch.num_rows:
                if not room:
                    if writer:
                        writer.close()
                    number += 1
                    writer, room = Writer(part_path(job, number), reader.schema), job["split_rows"]
                piece = batch.slice(0, room)
                writer.write(piece)
                room -= piece.num_rows
                batch = batch.slice(piece.num_rows)
        if writer:
            writer.close()
    elif function == "F3":
        reader = batches(source)
        writers = {}
        for batch in reader:
            column = batch.column(jobs.CLASSIFY_COLUMN)
            for value in pc.unique(column).to_pylist():
                if value not in writers:
                    writers[value] = Writer(class_path(job, value), reader.schema)
                writers[value].write(batch.filter(pc.equal(column, value)))
        for writer in writers.values():
            writer.close()
    elif function in ("F4L", "F4R"):
        def replace(batch):
            if function == "F4L":
                columns = [pc.if_else(pc.equal(c, jobs.LITERAL_FIND), jobs.LITERAL_WITH, c) for c in batch.columns]
            else:
                columns = [pc.replace_substring_regex(c, jobs.REGEX_FIND, jobs.REGEX_WITH) for c in batch.columns]
            return of_columns(columns, batch.schema.names)
        stream(batches(source), output_path(job), replace)
    elif function == "F5E":
        def keep(batch):
            all_empty = pc.equal(batch.column(0), "")
            for column in batch.columns[1:]:
                all_empty = pc.and_(all_empty, pc.equal(column, ""))
            return batch.filter(pc.invert(all_empty))
        stream(batches(source), output_path(job), keep)
    elif function == "F5V":
        stream(batches(source), output_path(job),
               lambda b: b.filter(pc.not_equal(b.column(jobs.DELETE_COLUMN), jobs.DELETE_VALUE)))
    elif function in ("F8L", "F8I"):
        right = pacsv.read_csv(job["table2"], **options(job["table2"]))
        how = "left outer" if function == "F8L" else "inner"
        reader = batches(source)
        joined = None
        writer = None
        for batch in reader:
            joined = pa.Table.from_batches([batch]).join(right, keys=jobs.JOIN_KEY, join_type=how)
            writer = writer or Writer(output_path(job), joined.schema)
            for piece in joined.to_batches():
                writer.write(piece)
        if writer:
            writer.close()


# ---------------------------------------------------------------- duckdb


def duckdb(job):
    import duckdb as ddb

    encoding = job["encoding"]
    function = job["function"]
    staging = Utf8Staging(job)
    source = staging.source

    def read(path, options=""):
        return "read_csv('%s', all_varchar=true, header=true, delim=',', quote='\"', escape='\"'%s)" % (
            source(path).replace("'", "''"), options)

    def quoted(name):
        return '"%s"' % name.replace('"', '""')

    def literal(text):
        return "'%s'" % text.replace("'", "''")

    def copy(query, path):
        staging.write(path, lambda target: connection.execute(
            "COPY (%s) TO %s (HEADER, DELIMITER ',')" % (query, literal(target))))

    connection = ddb.connect()
    header = read_header(job["inputs"][0], encoding)
    columns = [quoted(name) for name in header]
    try:
        if function == "F1":
            copy("SELECT %s FROM %s" % (", ".join(quoted(n) for n in jobs.KEEP_COLUMNS), read(job["inputs"][0])),
                 output_path(job))
        elif function in ("F2", "F3"):
            connection.execute("CREATE TABLE t AS SELECT * FROM %s" % read(job["inputs"][0]))
            if function == "F2":
                rows = connection.execute("SELECT count(*) FROM t").fetchone()[0]
                # rowid follows the order of insertion, which is the file's.
                for number, start in enumerate(range(0, rows, job["split_rows"]), 1):
                    copy("SELECT * FROM t WHERE rowid >= %d AND rowid < %d ORDER BY rowid"
                         % (start, start + job["split_rows"]), part_path(job, number))
            else:
                column = quoted(jobs.CLASSIFY_COLUMN)
                values = [v for (v,) in connection.execute("SELECT DISTINCT %s FROM t" % column).fetchall()]
                for value in values:
                    condition = "%s IS NULL" % column if value is None else "%s = %s" % (column, literal(value))
                    copy("SELECT * FROM t WHERE %s ORDER BY rowid" % condition, class_path(job, value or ""))
        elif function in ("F4L", "F4R"):
            if function == "F4L":
                expressions = ["CASE WHEN %s = %s THEN %s ELSE %s END AS %s" % (
                    c, literal(jobs.LITERAL_FIND), literal(jobs.LITERAL_WITH), c, c) for c in columns]
            else:
                expressions = ["regexp_replace(%s, %s, %s, 'g') AS %s" % (
                    c, literal(jobs.REGEX_FIND), literal(jobs.REGEX_WITH), c) for c in columns]
            copy("SELECT %s FROM %s" % (", ".join(expressions), read(job["inputs"][0])), output_path(job))
        elif function == "F5E":
            # duckdb reads empty fields as NULL.
            condition = " AND ".join("coalesce(%s, '') = ''" % c for c in columns)
            copy("SELECT * FROM %s WHERE NOT (%s)" % (read(job["inputs"][0]), condition), output_path(job))
        elif function == "F5V":
            copy("SELECT * FROM %s WHERE %s IS DISTINCT FROM %s" % (
                read(job["inputs"][0]), quoted(jobs.DELETE_COLUMN), literal(jobs.DELETE_VALUE)), output_path(job))
        elif function == "F6":
            paths = "[%s]" % ", ".join(literal(source(p)) for p in job["inputs"])
            names = merged_header(job["inputs"], encoding)
            query = ("SELECT %s, parse_filename(filename) AS %s FROM read_csv(%s, all_varchar=true, header=true, "
                     "union_by_name=true, filename=true)" % (
                         ", ".join(quoted(n) for n in names[:-1]), quoted(jobs.SOURCE_COLUMN), paths))
            copy(query, output_path(job))
        elif function == "F7":
            names = "[%s]" % ", ".join(literal(n) for n in jobs.NEW_HEADER)
            copy("SELECT * FROM read_csv(%s, all_varchar=true, header=false, delim=',', quote='\"', names=%s)"
                 % (literal(source(job["inputs"][0])), names), output_path(job))
        elif function in ("F8L", "F8I"):
            how = "LEFT" if function == "F8L" else "INNER"
            copy("SELECT * FROM %s AS t1 %s JOIN %s AS t2 USING (%s)" % (
                read(job["inputs"][0]), how, read(job["table2"]), quoted(jobs.JOIN_KEY)), output_path(job))
    finally:
        connection.close()
        staging.close()


def transcode(source, source_encoding, target, target_encoding):
    with open(source, encoding=source_encoding, newline="") as fin, \
            open(target, "w", encoding=target_encoding, newline="") as fout:
        shutil.copyfileobj(fin, fout, 1 << 20)


# ---------------------------------------------------------------- pandas


def pandas(job):
    import pandas as pd

    encoding = job["encoding"]
    function = job["function"]

    def read(path, **options):
        # Without keep_default_na/na_filter, "NA", "null", "None"... would come back empty.
        return pd.read_csv(path, dtype=str, keep_default_na=False, na_filter=False, encoding=encoding,
                           engine="c", **options)

    def write(frame, path):
        frame.to_csv(path, index=False, encoding=encoding, lineterminator="\n")

    if function == "F7":
        write(read(job["inputs"][0], header=None, names=jobs.NEW_HEADER), output_path(job))
        return
    if function == "F6":
        frames = [read(path).assign(**{jobs.SOURCE_COLUMN: source_name(path)}) for path in job["inputs"]]
        merged = pd.concat(frames, ignore_index=True)[merged_header(job["inputs"], encoding)]
        write(merged.fillna(""), output_path(job))
        return
    frame = read(job["inputs"][0])
    if function == "F1":
        write(frame[jobs.KEEP_COLUMNS], output_path(job))
    elif function == "F2":
        for number, start in enumerate(range(0, len(frame), job["split_rows"]), 1):
            write(frame.iloc[start:start + job["split_rows"]], part_path(job, number))
    elif function == "F3":
        for value, part in frame.groupby(jobs.CLASSIFY_COLUMN, sort=False):
            write(part, class_path(job, value))
    elif function == "F4L":
        write(frame.replace(jobs.LITERAL_FIND, jobs.LITERAL_WITH), output_path(job))
    elif function == "F4R":
        for column in frame.columns:
            frame[column] = frame[column].str.replace(jobs.REGEX_FIND, jobs.REGEX_WITH, regex=True)
        write(frame, output_path(job))
    elif function == "F5E":
        write(frame[~(frame == "").all(axis=1)], output_path(job))
    elif function == "F5V":
        write(frame[frame[jobs.DELETE_COLUMN] != jobs.DELETE_VALUE], output_path(job))
    elif function in ("F8L", "F8I"):
        right = read(job["table2"])
        how = "left" if function == "F8L" else "inner"
        write(frame.merge(right, on=jobs.JOIN_KEY, how=how).fillna(""), output_path(job))


# ---------------------------------------------------------------- Miller


def mlr_command(job):
    """(argv, stdout path or None, working folder) for Miller. Miller passes bytes through: on GBK
    its field names and texts are given as GBK bytes, which works because GBK's trail bytes never
    collide with the bytes of CSV syntax (checked for these names: none is ASCII)."""
    encoding = job["encoding"]
    function = job["function"]

    def text(value):
        return value.encode(encoding)

    def dsl_string(value):
        return b'"' + text(value) + b'"'

    base = [b"mlr", b"--csv", b"--infer-none"]
    source = job["inputs"][0].encode()
    stdout = output_path(job)
    cwd = None
    if function == "F1":
        argv = base + [b"cut", b"-o", b"-f", text(",".join(jobs.KEEP_COLUMNS)), source]
    elif function == "F2":
        argv = base + [b"split", b"-n", str(job["split_rows"]).encode(), b"--prefix", b"part", source]
        stdout, cwd = None, job["out"]
    elif function == "F3":
        argv = base + [b"split", b"-g", text(jobs.CLASSIFY_COLUMN), b"--prefix", b"class", source]
        stdout, cwd = None, job["out"]
    elif function == "F4L":
        expression = (b"for (k, v in $*) { if (v == " + dsl_string(jobs.LITERAL_FIND) + b") { $[k] = "
                      + dsl_string(jobs.LITERAL_WITH) + b" } }")
        argv = base + [b"put", expression, source]
    elif function == "F4R":
        # Go's regexp: \d is ASCII only, which these digits are.
        expression = b'for (k, v in $*) { $[k] = gsub(v, "(1\\d{2})\\d{4}(\\d{4})", "\\1****\\2") }'
        argv = base + [b"put", expression, source]
    elif function == "F5E":
        argv = base + [b"skip-trivial-records", source]
    elif function == "F5V":
        argv = base + [b"filter", b"$*[" + dsl_string(jobs.DELETE_COLUMN) + b"] != " + dsl_string(jobs.DELETE_VALUE),
                       source]
    elif function == "F6":
        # FILENAME is the path as given: the files are named from their folder.
        cwd = os.path.dirname(job["inputs"][0])
        argv = base + [b"put", b"$*[" + dsl_string(jobs.SOURCE_COLUMN) + b"] = FILENAME", b"then", b"unsparsify"]
        argv += [os.path.basename(p).encode() for p in job["inputs"]]
    elif function == "F7":
        argv = [b"mlr", b"--csv", b"--infer-none", b"--implicit-csv-header", b"label",
                text(",".join(jobs.NEW_HEADER)), source]
    elif function in ("F8L", "F8I"):
        # The -f file is held in memory (表2); 表1 streams past it. --ur keeps 表1's unpaired rows,
        # and unsparsify gives them 表2's columns, empty.
        unpaired = [b"--ur"] if function == "F8L" else []
        argv = base + [b"join"] + unpaired + [b"-j", text(jobs.JOIN_KEY), b"-f", job["table2"].encode()]
        argv += ([b"then", b"unsparsify"] if unpaired else []) + [source]
    return argv, stdout, cwd


PYTHON_PEERS = {"csvmod": csvmod, "polars": polars, "pyarrow": pyarrow, "duckdb": duckdb, "pandas": pandas}

if __name__ == "__main__":
    given = json.loads(sys.argv[2])
    for each in ([dict(given, inputs=[path]) for path in given["inputs"]] if given.get("each") else [given]):
        PYTHON_PEERS[sys.argv[1]](each)
