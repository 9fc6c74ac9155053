# SPDX-License-Identifier: MIT
"""Checks the README's front page against the tree: its two package lists
(the demo's, then what the tests add) together are .ci/packages, which CI
installs from, and its list of what p4.h includes names every public header,
each of which p4.h includes.

Usage: front_page_check.py README.md .ci/packages include/depotdump"""
import pathlib
import re
import sys


def main(readme_path, packages_path, include_dir):
    readme = pathlib.Path(readme_path).read_text()
    problems = []

    lists = [line.split("--no-install-recommends", 1)[1].split()
             for line in readme.splitlines()
             if line.startswith("    ") and "apt-get install" in line]
    ci = pathlib.Path(packages_path).read_text().split()
    if len(lists) != 2:
        problems.append(f"the README shows {len(lists)} package lists, not two")
    else:
        named = lists[0] + lists[1]
        if sorted(named) != sorted(ci):
            problems.append("the README's package lists are not .ci/packages: "
                            f"only in the README {sorted(set(named) - set(ci))}, "
                            f"only in .ci/packages {sorted(set(ci) - set(named))}")
        if len(set(named)) != len(named):
            problems.append("a package is in both of the README's lists")

    paragraph = re.search(r"^`p4\.h` includes .*?(?:\n\n|\Z)", readme, re.M | re.S)
    include = pathlib.Path(include_dir)
    p4_h = (include / "p4.h").read_text()
    # version.h is generated into the build tree; its template is in cmake/.
    headers = sorted({h.name for h in include.glob("*.h")} | {"version.h"})
    for header in headers:
        if header == "p4.h":
            continue
        if not paragraph or f"`{header}`" not in paragraph.group(0):
            problems.append(f"the README's list of what p4.h includes leaves out {header}")
        if f"#include <depotdump/{header}>" not in p4_h:
            problems.append(f"p4.h does not include {header}")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
