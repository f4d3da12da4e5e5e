"""The floor of a job, as a process of its own: read every input byte and write as many output bytes
as the job's outputs hold (page cache warm), and decode and encode the text where the job must.

    python floor.py JOB_JSON
JOB_JSON: {"inputs": [paths], "out": folder, "sizes": [bytes of each output], "decode": encoding or null}
"""
import codecs
import json
import os
import sys

CHUNK = 1 << 20


def main(job):
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    decoder = codecs.getincrementaldecoder(job["decode"])() if job["decode"] else None
    for path in job["inputs"]:
        with open(path, "rb", buffering=0) as f:
            while True:
                n = f.readinto(buffer)
                if not n:
                    break
                if decoder:
                    decoder.decode(view[:n]).encode(job["decode"])
    for number, size in enumerate(job["sizes"]):
        with open(os.path.join(job["out"], "floor_%04d.out" % number), "wb", buffering=0) as f:
            while size > 0:
                size -= f.write(view[:min(size, CHUNK)])


if __name__ == "__main__":
    main(json.loads(sys.argv[1]))
