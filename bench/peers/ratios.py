"""Prints the peer benchmark results as a table: median seconds of each
command and korvessa-merge's time as a fraction of each peer's."""
import json
import pathlib
import sys

results = pathlib.Path(sys.argv[1])


def medians(name):
    data = json.loads((results / f"{name}.json").read_text())
    return {r["command"]: r["median"] for r in data["results"]}


groups = []
if (results / "xlsx.json").exists():
    groups += [("report60k.xlsx", medians("xlsx")), ("report60k.xls", medians("xls"))]
    text = medians("text")
    text.update(medians("mawk"))
    groups.append(("100 x 100,000 lines", text))
if (results / "write.json").exists():
    groups.append(("250,000 rows to .xlsx", medians("write")))

print("| input | korvessa-merge | peer | peer time | ratio |")
print("|---|---|---|---|---|")
for label, times in groups:
    ours = times.pop("korvessa-merge")
    for peer, seconds in times.items():
        print(f"| {label} | {ours:.3f} s | {peer} | {seconds:.3f} s | {ours / seconds:.2f} x |")
