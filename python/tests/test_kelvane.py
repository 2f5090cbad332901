"""The Python module against the programs: the same bytes as Halvrun1, the arrays of the files
it writes, the report's figures, merges, spectra, progress and Ctrl-C."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kelvane

SOURCE = pathlib.Path(os.environ.get("KELVANE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
HALVRUN1 = os.environ.get("KELVANE_HALVRUN1", "Halvrun1")
MERGE = os.environ.get("KELVANE_MERGE", "kelvane-merge")
SPECTRUM = os.environ.get("KELVANE_SPECTRUM", "kelvane-spectrum")
SAMPLE = SOURCE / "data" / "samples" / "joken.dat"
# spectrum() is built where the spectrum generator (xraylib) is.
needs_generator = pytest.mark.skipif(not hasattr(kelvane, "spectrum"),
                                     reason="built without the spectrum generator (libxrl-dev)")
HISTORIES = 20000


def sample_conditions(histories=HISTORIES):
    conditions = kelvane.Conditions.load(SAMPLE)
    conditions.histories = histories
    return conditions


def halvrun1(conditions, directory, *options):
    """Halvrun1 in `directory` on the conditions saved there; returns its result's stem."""
    directory.mkdir(parents=True, exist_ok=True)
    conditions.save(directory)
    for name in ("ICRUSoft.dat", "AirMUtr.dat", "Mus.dat"):
        shutil.copy(pathlib.Path(kelvane.data_dir()) / name, directory / name)
    subprocess.run([HALVRUN1, *options], cwd=directory, input=b"\n\n", check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    return directory / conditions.result_name


def ctdi_head(histories=HISTORIES):
    conditions = kelvane.Conditions.preset("ctdi-head")
    sample = sample_conditions(histories)
    conditions.spectrum = sample.spectrum
    conditions.spectrum_name = sample.spectrum_name
    conditions.histories = histories
    return conditions


# Each case: conditions, the run's keywords, Halvrun1's options, the files whose bytes must agree.
CASES = {
    "result grid": (sample_conditions, dict(seed=3, threads=2), ["--seed", "3", "--threads", "2"],
                    [".dose", ".unc", ".sums"]),
    "one stream": (sample_conditions, dict(single_stream=True), ["--single-stream"],
                   [".dose", ".unc", ".sums"]),
    "chambers": (sample_conditions, dict(chamber=True, seed=1), ["--chamber", "--seed", "1"],
                 [".dose", ".unc", ".sums", ".chamber"]),
    "other grid": (ctdi_head, dict(seed=2), ["--seed", "2"], [".sums"]),
}


@pytest.mark.parametrize("case", CASES)
def test_a_run_saves_the_bytes_halvrun1_writes(case, tmp_path):
    make, keywords, options, extensions = CASES[case]
    conditions = make()
    stem = halvrun1(conditions, tmp_path / "halvrun1", *options)
    result = kelvane.run(conditions, **keywords)
    (tmp_path / "python").mkdir()
    saved = pathlib.Path(result.save(tmp_path / "python" / conditions.result_name))
    for extension in extensions:
        ours = saved.with_suffix(extension)
        assert ours.read_bytes() == stem.with_suffix(extension).read_bytes(), extension
    # NAME.h5 holds a date: its arrays are compared instead, read by h5py and by the module.
    engine = kelvane.load(stem.with_suffix(".h5"))
    h5py = pytest.importorskip("h5py")
    with h5py.File(stem.with_suffix(".h5"), "r") as written:
        for name, dataset in (("total", "dose/total"), ("primary", "dose/primary"),
                              ("scattered", "dose/scattered"), ("sigma", "sigma/total"),
                              ("ring_edges", "grid/ring_edges_cm"),
                              ("slice_edges", "grid/slice_edges_cm")):
            np.testing.assert_array_equal(getattr(result, name), written[dataset][...],
                                          err_msg=name)
            np.testing.assert_array_equal(getattr(engine, name), written[dataset][...],
                                          err_msg=name)
    assert result.histories == engine.histories == conditions.histories
    if keywords.get("chamber"):
        # The readings that kelvane-report gives beside Halvrun1's result.
        chamber = result.indices()["indices"]["chamber"]
        assert chamber["ctdi100"]["weighted"]["value"] > 0
        assert chamber == kelvane.load(stem.with_suffix(".dose")).indices()["indices"]["chamber"]


def test_arrays_are_read_only_views_of_the_grid_and_its_edges(tmp_path):
    conditions = ctdi_head(5000)
    conditions.slices = "both-halves"
    result = kelvane.run(conditions, seed=4)
    slices, rings = result.total.shape
    assert (slices, rings) == (len(result.slice_edges) - 1, len(result.ring_edges) - 1)
    assert result.ring_edges[-1] >= conditions.diameter / 2
    assert result.slice_edges[0] == pytest.approx(-conditions.length / 2)
    assert not result.folded
    for name in ("total", "primary", "scattered", "sigma"):
        array = getattr(result, name)
        assert array.base is not None and not array.flags.writeable, name
        with pytest.raises(ValueError):
            array[0, 0] = 1.0
    np.testing.assert_allclose(result.total, result.primary + result.scattered, rtol=1e-6)
    # The arrays outlive the name bound to the result.
    total = result.total
    del result
    assert np.isfinite(total).all() and total.max() > 0


def test_indices_are_the_report_of_the_saved_result(tmp_path):
    result = kelvane.run(sample_conditions(), seed=5)
    saved = pathlib.Path(result.save(tmp_path / "r.dose"))
    ours = result.indices()
    assert ours["indices"] == kelvane.load(saved.with_suffix(".h5")).indices()["indices"]
    # NAME.dose holds the doses to fewer digits.
    dose = kelvane.load(saved).indices()["indices"]["ctdi100"]
    for region, estimate in ours["indices"]["ctdi100"].items():
        assert estimate["value"] == pytest.approx(dose[region]["value"], rel=1e-4), region
    weighted = ours["indices"]["ctdi100"]["weighted"]
    assert 0 < weighted["value"] < 1 and weighted["sigma"] > 0
    shorter = result.indices(lengths_mm=[100.0], centre_band=(0.0, 1.0))
    assert [entry["length_mm"] for entry in shorter["indices"]["lengths"]] == [100.0]


def test_merge_adds_the_seeds_as_kelvane_merge(tmp_path):
    conditions = sample_conditions(10000)
    runs = [kelvane.run(conditions, seed=seed).save(tmp_path / f"s{seed}.dose") for seed in (0, 1)]
    merged = kelvane.merge(runs, tmp_path / "merged.dose")
    assert merged.seeds == [0, 1] and merged.histories == 20000
    assert (tmp_path / "merged.unc").exists() and (tmp_path / "merged.sums").exists()
    subprocess.run([MERGE, *runs, "-o", tmp_path / "tool.dose"], check=True,
                   stdout=subprocess.DEVNULL)
    for extension in (".dose", ".unc", ".sums"):
        assert ((tmp_path / "merged").with_suffix(extension).read_bytes() ==
                (tmp_path / "tool").with_suffix(extension).read_bytes()), extension
    np.testing.assert_array_equal(merged.total, kelvane.load(tmp_path / "tool.h5").total)
    with pytest.raises(kelvane.RunError, match="seed"):
        kelvane.merge([runs[0], runs[0]], tmp_path / "twice.dose")
    with pytest.raises(kelvane.RunError, match="only a result of run"):
        merged.save(tmp_path / "again.dose")


def test_progress_and_ctrl_c_between_chunks():
    conditions = sample_conditions(2_000_000)
    calls = []

    def progress(done, total):
        calls.append((done, total))
        if len(calls) == 2:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        kelvane.run(conditions, threads=1, progress=progress)
    assert len(calls) == 2 and calls[-1][0] < calls[-1][1] == 2_000_000

    # Ctrl-C without a callback: the run looks for it between its chunks.
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        kelvane.run(sample_conditions(50_000_000), threads=2)
    assert time.monotonic() - start < 3

    # The callback's own error ends the run with that error.
    def failing(done, total):
        raise ZeroDivisionError("from the callback")

    with pytest.raises(ZeroDivisionError, match="from the callback"):
        kelvane.run(conditions, progress=failing)


def test_the_gil_is_released_while_the_engine_runs():
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    before = len(ticks)
    kelvane.run(sample_conditions(200000), threads=2)
    during = len(ticks) - before
    stop.set()
    counter.join()
    assert during > 10


def test_conditions_read_and_write_joken_dat_and_phantom_json(tmp_path):
    conditions = kelvane.Conditions.load(SAMPLE)
    assert conditions.joken_text().encode() == SAMPLE.read_bytes()
    head = ctdi_head()
    head.slice_width = 1.0
    head.save(tmp_path)
    again = kelvane.Conditions.load(tmp_path)
    assert (again.preset_name, again.length, again.material_file, again.slice_width,
            again.diameter) == ("ctdi-head", 15.0, "pmma.dat", 1.0, 16.0)
    assert (tmp_path / "pmma.dat").exists()
    (tmp_path / "joken.dat").write_bytes(SAMPLE.read_bytes().replace(b"060.0", b"abc.d", 1))
    with pytest.raises(kelvane.InputError, match=r"joken.dat:3: expected a number"):
        kelvane.Conditions.load(tmp_path / "joken.dat")
    bad = sample_conditions()
    bad.beam_width_axial = -1
    with pytest.raises(ValueError, match="joken.dat:5: expected a beam width"):
        kelvane.run(bad)
    with pytest.raises(kelvane.InputError, match="ICRUSoft.dat.*data_dir"):
        kelvane.run(sample_conditions(), data_dir=tmp_path / "nothing")


@needs_generator
def test_spectrum_from_the_generator_a_file_or_arrays(tmp_path):
    generated = kelvane.spectrum(kv=120, hvl=8.4, bowtie="body")
    assert generated.hvl_mm == pytest.approx(8.4, abs=1e-3)
    subprocess.run([SPECTRUM, "--kv", "120", "--hvl", "8.4", "-o", tmp_path / "tool.csv"],
                   check=True, stdout=subprocess.DEVNULL)
    generated.save(tmp_path / "ours.csv")
    assert (tmp_path / "ours.csv").read_bytes() == (tmp_path / "tool.csv").read_bytes()
    loaded = kelvane.Spectrum.load(tmp_path / "ours.csv")
    np.testing.assert_array_equal(loaded.fluence, generated.fluence)
    assert loaded.fluence.shape == (21, 300)
    head = kelvane.spectrum(kv=120, hvl=8.4, bowtie="head")
    assert head.filter_mm[10] != generated.filter_mm[10]
    central = generated.fluence[0]
    arrays = kelvane.Spectrum([0.0, 10.0, 20.0], [10.0, 15.0, 30.0], central)
    conditions = sample_conditions(5000)
    conditions.spectrum = arrays
    assert kelvane.run(conditions).total[0].sum() > 0
    with pytest.raises(ValueError, match="300"):
        kelvane.Spectrum([0.0], [1.0], central[:10])
    with pytest.raises(ValueError, match="bowtie"):
        kelvane.spectrum(kv=120, bowtie="wide")


@needs_generator
def test_the_sweep_example_writes_its_plot(tmp_path):
    pytest.importorskip("matplotlib")
    script = SOURCE / "examples" / "python" / "sweep.py"
    printed = subprocess.run([sys.executable, script, "--histories", "20000", "--output",
                              tmp_path / "sweep.png"], check=True, timeout=120,
                             capture_output=True, text=True).stdout
    assert (tmp_path / "sweep.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # CTDIw per air kerma falls as the phantom widens, well beyond its noise.
    weighted = [float(line.split("=")[1]) for line in printed.splitlines() if "CTDIw" in line]
    assert len(weighted) == 5 and all(a > 1.1 * b for a, b in zip(weighted, weighted[1:]))
