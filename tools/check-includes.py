#!/usr/bin/env python3
"""Checks that every layer includes only the layers below it.

Each program folder is one layer (system/ui is a layer of its own). A quoted
include names its layer by its folder ("merge/export.h", or a generated text
header such as "workflow/control_texts.h"); it must be the including layer
itself or one that the table below allows. Angle-bracket includes (the
standard library, Qt, ICU, ...) are not checked here: the libraries each
layer links are stated in its CMakeLists.txt.

Usage: tools/check-includes.py [project folder]; exit status 1 on a finding.
"""
import pathlib
import re
import sys

ALLOWED = {
    "core": {"core"},
    "system": {"core"},
    "system/ui": {"system", "core"},
    "web": {"core"},
    "sheets": {"core"},
    "merge": {"sheets", "system", "core"},
    "workflow": {"merge", "sheets", "system", "core", "assets"},
    "notices": {"web", "system", "core"},
    "cli": {"merge", "sheets", "system", "core"},
    "app": {"workflow", "notices", "merge", "sheets", "web", "system/ui", "system", "core",
            "assets"},
    "assets": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path: str):
    """The layer a project-relative path belongs to, or None outside the layers."""
    if path.startswith("system/ui/"):
        return "system/ui"
    head = path.split("/", 1)[0]
    return head if head in ALLOWED and "/" in path else None


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    findings = []
    checked = 0
    for layer in ALLOWED:
        folder = root / layer
        if not folder.is_dir():
            continue
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".h", ".cpp") or not source.is_file():
                continue
            relative = source.relative_to(root).as_posix()
            own = layer_of(relative)
            if own != layer:
                continue  # system/ui files are checked as their own layer
            checked += 1
            for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                target_layer = layer_of(target)
                if target_layer is None:
                    # A header beside the source ("bytes.h") stays in its layer.
                    if "/" not in target and (source.parent / target).is_file():
                        continue
                    findings.append(f"{relative}:{number}: include \"{target}\" names no layer")
                    continue
                if target_layer != own and target_layer not in ALLOWED[own]:
                    findings.append(
                        f"{relative}:{number}: {own}/ may not include {target_layer}/ (\"{target}\")")
    for finding in findings:
        print(finding, file=sys.stderr)
    if checked == 0:
        print("check-includes: no sources found", file=sys.stderr)
        return 1
    print(f"check-includes: {checked} files, {len(findings)} findings", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
