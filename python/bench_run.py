"""The overhead of kelvane.run against Halvrun1: the same conditions and seed, 10^6 histories by
default, each timed on the wall clock (the best of --repeat runs): Halvrun1 as a process in a
folder of its inputs, writing its result set, and run() in this process followed by
Result.save, which writes the same set.

    PYTHONPATH=build/python python3 python/bench_run.py --halvrun1 build/engine/Halvrun1
"""

import argparse
import pathlib
import shutil
import subprocess
import tempfile
import time

import kelvane

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--halvrun1", default="Halvrun1")
parser.add_argument("--histories", type=float, default=1e6)
parser.add_argument("--threads", type=int, default=0)
parser.add_argument("--repeat", type=int, default=3)
args = parser.parse_args()

data = pathlib.Path(kelvane.data_dir())
conditions = kelvane.Conditions.load(data / "samples" / "joken.dat")
conditions.histories = args.histories
halvrun1 = str(pathlib.Path(shutil.which(args.halvrun1) or args.halvrun1).resolve())
options = ["--threads", str(args.threads)] if args.threads else []


def best(action):
    times = []
    for _ in range(args.repeat):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


with tempfile.TemporaryDirectory() as scratch:
    folder = pathlib.Path(scratch) / "halvrun1"
    folder.mkdir()
    conditions.save(folder)
    for name in ("ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"):
        shutil.copy(data / name, folder / name)

    def engine():
        subprocess.run([halvrun1, *options], cwd=folder, input=b"\n\n", check=True,
                       stdout=subprocess.DEVNULL)

    saved = pathlib.Path(scratch) / "python"
    saved.mkdir()

    def module():
        kelvane.run(conditions, threads=args.threads).save(saved / conditions.result_name)

    engine_seconds = best(engine)
    module_seconds = best(module)

overhead = 100.0 * (module_seconds - engine_seconds) / engine_seconds
print(f"histories {args.histories:.0f}, best of {args.repeat}")
print(f"Halvrun1        {engine_seconds:8.3f} s")
print(f"kelvane.run     {module_seconds:8.3f} s")
print(f"overhead        {overhead:8.2f} %")
