#!/usr/bin/env python3
"""Mutated containers of every type through every read-only command.

Seeds: a cpcsys disk with a few files, made by brindle itself as Extended DSK, then
converted to plain DSK, ImageDisk, LibDsk's block store and YAZE; TeleDisk (stored and LZH)
and CopyQM files written here byte by byte from the same disk. Each input is a seed with a
few mutations (bytes flipped or set to extremes, runs cut out, bytes inserted, the file cut
short). Every read-only command runs on each input with a time limit; the run counts the
commands that crashed (a signal, or a sanitizer's report), that hung past the limit, and
the inputs that any command changed. Findings are kept in OUT/findings.

  mutation_run.py BRINDLE OUT [--inputs N] [--seed S] [--jobs J] [--timeout SECONDS]
                  [--progress N] [--stop-after SECONDS] [--types T,...]

The types take turns, so a run cut short by --stop-after (or killed) has tried every type
about equally; every --progress inputs the running totals are printed, and the table at
the end counts exactly the inputs that were run.

BRINDLE is best an AddressSanitizer build (scripts/fuzz.sh's build-fuzz/bin/brindle).
The exit status is 1 when anything was found.
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

FORMAT = "cpcsys"  # 40 tracks of 9 x 512, IDs 0xC1.. on every track


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def td_crc(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0xA097) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def raw_sectors(brindle, edsk, work):
    """The disk's sectors as (cylinder, ID, bytes) from a raw conversion."""
    raw = os.path.join(work, "seed.raw")
    r = run([brindle, "convert", "-f", FORMAT, edsk, raw, "--to", "raw"])
    if r.returncode != 0:
        sys.exit("cannot convert the seed to raw: " + r.stderr.decode())
    data = open(raw, "rb").read()
    os.unlink(raw)
    return data


def teledisk(data, first_id):
    header = bytearray(b"TD\x00\x00\x15\x00\x01\x00\x00\x01")
    header += td_crc(header).to_bytes(2, "little")
    out = bytearray(header)
    for c in range(40):
        track = bytes([9, c, 0])
        out += track + bytes([td_crc(track) & 0xFF])
        for k in range(9):
            sector = data[(c * 9 + k) * 512:(c * 9 + k + 1) * 512]
            out += bytes([c, 0, first_id + k, 2, 0, td_crc(sector) & 0xFF])
            out += (513).to_bytes(2, "little") + b"\x00" + sector
    out.append(0xFF)
    return bytes(out)


def copyqm(data, first_id):
    h = bytearray(133)
    h[0:3] = b"CQ\x14"
    h[3:5] = (512).to_bytes(2, "little")
    h[5] = 1
    h[0x0B:0x0D] = (360).to_bytes(2, "little")
    h[0x10:0x12] = (9).to_bytes(2, "little")
    h[0x12:0x14] = (1).to_bytes(2, "little")
    h[0x5A] = h[0x5B] = 40
    h[0x71] = (first_id - 1) & 0xFF
    h[0x74] = 1
    h[0x84] = (-sum(h[:0x84])) & 0xFF
    out = bytearray(h)
    i = 0
    while i < len(data):
        same = 1
        while i + same < len(data) and same < 0x7FFF and data[i + same] == data[i]:
            same += 1
        if same >= 4:
            out += (-same & 0xFFFF).to_bytes(2, "little") + bytes([data[i]])
            i += same
            continue
        n = min(len(data) - i, 256)
        out += n.to_bytes(2, "little") + data[i:i + n]
        i += n
    return bytes(out)


def make_seeds(brindle, work):
    edsk = os.path.join(work, "seed.edsk")
    host = os.path.join(work, "host")
    os.makedirs(host, exist_ok=True)
    for name, size in (("readme.txt", 700), ("prog.com", 5000), ("data.bin", 17000)):
        with open(os.path.join(host, name), "wb") as f:
            f.write(bytes((i * 7 + len(name)) & 0xFF for i in range(size)))
    for cmd in ([brindle, "mkfs", "-T", "edsk", "-f", FORMAT, edsk],
                [brindle, "put", "-f", FORMAT, edsk, os.path.join(host, "readme.txt"), os.path.join(host, "prog.com"),
                 os.path.join(host, "data.bin"), "0:"]):
        r = run(cmd)
        if r.returncode != 0:
            sys.exit("cannot make the seed: %s: %s" % (" ".join(cmd), r.stderr.decode()))
    seeds = {"edsk": open(edsk, "rb").read()}
    for kind in ("dsk", "imd", "ldbs", "ydsk"):
        out = os.path.join(work, "seed." + kind)
        r = run([brindle, "convert", "-f", FORMAT, edsk, out, "--to", kind])
        if r.returncode != 0:
            sys.exit("cannot convert the seed to %s: %s" % (kind, r.stderr.decode()))
        seeds[kind] = open(out, "rb").read()
    data = raw_sectors(brindle, edsk, work)
    first_id = 0x41
    seeds["td0"] = teledisk(data, first_id)
    seeds["cqm"] = copyqm(data, first_id)
    return seeds


def mutate(rng, seed):
    data = bytearray(seed)
    for _ in range(rng.randint(1, 8)):
        kind = rng.random()
        if not data:
            data += bytes([rng.randrange(256)])
        at = rng.randrange(len(data))
        # Headers are where the counts are: half the mutations fall in the first 512 bytes.
        if rng.random() < 0.5:
            at = rng.randrange(min(len(data), 512))
        if kind < 0.35:
            data[at] ^= 1 << rng.randrange(8)
        elif kind < 0.6:
            data[at] = rng.choice((0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE))
        elif kind < 0.7:
            n = rng.randint(1, 64)
            del data[at:at + n]
        elif kind < 0.8:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 32)))
        elif kind < 0.9:
            del data[at:]
        else:
            width = rng.choice((2, 4))
            data[at:at + width] = b"\xff" * width
    return bytes(data)


def commands(brindle, image, out):
    get = os.path.join(out, "get")
    return [
        [brindle, "ls", "-f", FORMAT, image],
        [brindle, "ls", image],
        [brindle, "ls", "-l", "-f", FORMAT, image],
        [brindle, "ls", "--json", "-u", "all", "-f", FORMAT, image],
        [brindle, "df", "-f", FORMAT, image],
        [brindle, "detect", image, "--all"],
        [brindle, "cat", "-f", FORMAT, image, "readme.txt"],
        [brindle, "get", "-f", FORMAT, image, "*.*", get],
        [brindle, "check", "-f", FORMAT, image, "--json"],
        [brindle, "convert", "-f", FORMAT, image, os.path.join(out, "converted.raw"), "--to", "raw"],
        [brindle, "detect", "--search", image],
        [brindle, "catalog", "--db", os.path.join(out, "catalog.sqlite"), image],
    ]


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_size


def one_input(args, kind, index, data):
    work = tempfile.mkdtemp(prefix="brindle-mutation-")
    try:
        image = os.path.join(work, "image." + kind)
        with open(image, "wb") as f:
            f.write(data)
        os.chmod(image, 0o644)
        before = digest(image)
        found = {"crash": 0, "hang": 0, "changed": 0, "commands": 0}
        notes = []
        for cmd in commands(args.brindle, image, work):
            os.makedirs(os.path.join(work, "get"), exist_ok=True)
            found["commands"] += 1
            try:
                r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=args.timeout,
                                   env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1",
                                            UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"))
                err = r.stderr.decode(errors="replace")
                if r.returncode < 0 or r.returncode >= 128 or "Sanitizer" in err or "runtime error" in err:
                    found["crash"] += 1
                    notes.append("crash (%d): %s\n%s" % (r.returncode, " ".join(cmd[1:]), err[-3000:]))
            except subprocess.TimeoutExpired:
                found["hang"] += 1
                notes.append("hang: " + " ".join(cmd[1:]))
            if not os.path.exists(image) or digest(image) != before:
                found["changed"] += 1
                notes.append("changed by: " + " ".join(cmd[1:]))
                with open(image, "wb") as f:
                    f.write(data)
        if notes:
            dest = os.path.join(args.out, "findings", "%s-%05d" % (kind, index))
            os.makedirs(dest, exist_ok=True)
            with open(os.path.join(dest, "input." + kind), "wb") as f:
                f.write(data)
            with open(os.path.join(dest, "notes.txt"), "w") as f:
                f.write("\n".join(notes))
        return kind, found
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("brindle")
    p.add_argument("out")
    p.add_argument("--inputs", type=int, default=10000, help="mutated inputs of each type")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--timeout", type=float, default=10.0)
    p.add_argument("--progress", type=int, default=0, help="print running totals every N inputs")
    p.add_argument("--stop-after", type=float, default=0, help="start no new input after SECONDS")
    p.add_argument("--types", default="", help="only these types, by commas (dsk,ldbs,...)")
    args = p.parse_args()
    args.brindle = os.path.abspath(args.brindle)
    os.makedirs(args.out, exist_ok=True)
    seeds_dir = tempfile.mkdtemp(prefix="brindle-seeds-")
    seeds = make_seeds(args.brindle, seeds_dir)
    shutil.rmtree(seeds_dir, ignore_errors=True)
    kinds = sorted(seeds)
    if args.types:
        wanted = args.types.split(",")
        unknown = [k for k in wanted if k not in seeds]
        if unknown:
            p.error("no seed of type %s (the types: %s)" % (",".join(unknown), ",".join(kinds)))
        kinds = [k for k in kinds if k in wanted]
    # The mutations depend only on the seed: input i of a type is the same whatever --inputs is.
    rngs = {kind: random.Random("%d-%s" % (args.seed, kind)) for kind in kinds}
    totals = {}
    lock = threading.Lock()
    started = time.monotonic()
    stop = threading.Event()

    def inputs():
        for i in range(args.inputs):
            for kind in kinds:
                if stop.is_set():
                    return
                yield kind, i, mutate(rngs[kind], seeds[kind])

    def show(label):
        line = " ".join("%s:%d/%d/%d/%d" % (k, t["inputs"], t["crash"], t["hang"], t["changed"])
                        for k, t in sorted(totals.items()))
        print("%s %6.0fs inputs/crashes/hangs/changed %s" % (label, time.monotonic() - started, line), flush=True)

    def one(job):
        if args.stop_after and time.monotonic() - started > args.stop_after:
            stop.set()
            return None
        kind, found = one_input(args, *job)
        with lock:
            t = totals.setdefault(kind, {"inputs": 0, "commands": 0, "crash": 0, "hang": 0, "changed": 0})
            t["inputs"] += 1
            for k in ("commands", "crash", "hang", "changed"):
                t[k] += found[k]
            done = sum(t["inputs"] for t in totals.values())
            if args.progress and done % args.progress == 0:
                show("progress")
        return kind

    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        # A bounded window of work in flight: the inputs are made as they are needed.
        pending = []
        for job in inputs():
            pending.append(pool.submit(one, job))
            if len(pending) >= args.jobs * 4:
                pending.pop(0).result()
        for f in pending:
            f.result()
    if stop.is_set():
        print("stopped after %.0f s (--stop-after)" % (time.monotonic() - started), flush=True)
    bad = False
    print("%-6s %7s %9s %8s %6s %8s" % ("type", "inputs", "commands", "crashes", "hangs", "changed"))
    for kind, t in sorted(totals.items()):
        print("%-6s %7d %9d %8d %6d %8d" % (kind, t["inputs"], t["commands"], t["crash"], t["hang"], t["changed"]))
        bad |= t["crash"] > 0 or t["hang"] > 0 or t["changed"] > 0
    s = {k: sum(t[k] for t in totals.values()) for k in ("inputs", "commands", "crash", "hang", "changed")}
    print("%-6s %7d %9d %8d %6d %8d" % ("all", s["inputs"], s["commands"], s["crash"], s["hang"], s["changed"]))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
