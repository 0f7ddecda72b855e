#!/usr/bin/python3
"""One Markdown table of several pngbench --write-json reports, one per number
of processors (bench/cores_bench.sh): decoded MB/s of each contender per class
and processor count, the threads the module ran, each run's load average, and
each module contender's ratio to ISA-L inflating alone in the same run."""
import json
import sys


def main(paths):
    runs = [json.load(open(path)) for path in paths]
    contenders = []
    for run in runs:
        for name in run["contenders"]:
            if name not in contenders:
                contenders.append(name)
    modules = [name for name in contenders if name.startswith("module")]
    head = ["class", "cores", "load"] + contenders
    head += [f"{name} / isal" for name in modules if "isal" in contenders]
    print("| " + " | ".join(head) + " |")
    print("|---|---:|---|" + "---:|" * (len(head) - 3))
    classes = []
    for run in runs:
        for entry in run["classes"]:
            if entry["class"] not in classes:
                classes.append(entry["class"])
    for name in classes:
        for run in runs:
            entry = next((e for e in run["classes"] if e["class"] == name), None)
            if entry is None:
                continue
            results = entry["results"]
            row = [name, str(run["usable_cores"]),
                   run["environment"].get("load average", "").split(" ")[0]]
            for contender in contenders:
                result = results.get(contender)
                if result is None:
                    row.append("-")
                    continue
                cell = f"{result['mb_per_s']:.0f}"
                if "threads" in result:
                    cell += f" {result['threads']}T"
                row.append(cell)
            isal = results.get("isal")
            for module in modules:
                if "isal" not in contenders:
                    break
                result = results.get(module)
                row.append(f"{result['mb_per_s'] / isal['mb_per_s']:.2f}"
                           if result and isal else "-")
            print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
