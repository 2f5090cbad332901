"""A sweep over five phantom diameters at 120 kV with the body bowtie: CTDI100 at the centre and
the periphery, and CTDIw, each per air kerma free in air at the rotation centre, plotted with
their 1 sigma and saved as a PNG.

    python3 sweep.py --histories 1000000 --output sweep.png
"""

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import kelvane  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--histories", type=float, default=1e6)
parser.add_argument("--output", default="sweep.png")
args = parser.parse_args()

conditions = kelvane.Conditions()
conditions.spectrum = kelvane.spectrum(kv=120, hvl=8.4, bowtie="body")
conditions.spectrum_name = "120 kV, HVL 8.4 mm Al, body"
conditions.beam_width_axial = 1.0  # cm
diameters = [10, 16, 24, 32, 40]  # cm
figures = {"centre": [], "periphery": [], "weighted": []}
for diameter in diameters:
    conditions.diameter = diameter
    result = kelvane.run(conditions, histories=args.histories, seed=0)
    ctdi100 = result.indices()["indices"]["ctdi100"]
    for region in figures:
        figures[region].append((ctdi100[region]["value"], ctdi100[region]["sigma"]))
    print(f"{diameter:3d} cm: CTDIw / air kerma = {ctdi100['weighted']['value']:.4f}")

figure, axes = plt.subplots(figsize=(6, 4), dpi=120)
for region, marker in zip(figures, "os^"):
    values = [value for value, _ in figures[region]]
    sigmas = [sigma for _, sigma in figures[region]]
    axes.errorbar(diameters, values, yerr=sigmas, marker=marker, capsize=3,
                  label="CTDIw" if region == "weighted" else f"CTDI100, {region}")
axes.set_xlabel("phantom diameter (cm)")
axes.set_ylabel("CTDI100 / free-in-air air kerma")
axes.set_title("120 kV, body bowtie, 1 cm beam")
axes.grid(alpha=0.3)
axes.legend()
figure.tight_layout()
figure.savefig(args.output)
print(f"plot saved as {args.output}")
