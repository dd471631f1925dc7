"""Instructions per call of the choice box's figures, counted by callgrind.

The same figures as choicebox_bench.py (module, plain Python, host calls
alone; both shapes of host), counted in executed instructions instead of
time. Instruction counts do not move with the load of a shared machine, so
they show a change of a few percent that the timings hide; they do not show
cache misses or mispredicted branches, so the timed benchmark stays the
measure of record.

    SONARO_MODULE_DIR=<dir of the built module> python3.X choicebox_instructions.py [--python CMD]

`--python CMD` counts another interpreter command than the one running this
script (for one that must be started through its own loader, say).

Each count runs the figure in a fresh interpreter under
`valgrind --tool=callgrind`, once for `base` calls and once for `base + extra`,
with the collector off (as timeit has it) and a fixed hash seed; the
difference over `extra` calls is the cost of one call, free of start-up.
"""

import os
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
VARIANTS = ("host", "module", "python")
PYTHON = [sys.executable]
SHAPES = (("", False), (", methods on class", True))


def run_figure(figure, on_class, variant, calls):
    """In the counted child: make the figure's callable and call it `calls` times."""
    sys.path.insert(0, HERE)
    import gc

    import choicebox_bench
    import lean_host

    lean_host.methods_on_class(on_class)
    name, make, make_host = choicebox_bench.FIGURES[figure]
    if variant == "host":
        call = make_host()
    else:
        call = make(choicebox_bench.module.ChoiceBox if variant == "module"
                    else choicebox_bench.choicebox_python.ChoiceBox)
    call()  # the first call learns what the rest remember
    gc.collect()
    gc.disable()
    for _ in range(calls):
        call()


def instructions(figure, on_class, variant, calls):
    """Instructions executed by a child that makes `calls` calls of the figure."""
    environment = dict(os.environ, PYTHONHASHSEED="0", PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         *PYTHON, os.path.abspath(__file__), "--run",
         str(figure), "1" if on_class else "0", variant, str(calls)],
        env=environment, capture_output=True, text=True, check=True)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if found is None:
        raise RuntimeError("callgrind gave no count:\n" + done.stderr)
    return int(found.group(1))


def per_call(figure, on_class, variant):
    sys.path.insert(0, HERE)
    import choicebox_bench
    name = choicebox_bench.FIGURES[figure][0]
    extra = 1000 if name.startswith("construction") else 10000
    base = extra // 10
    return (instructions(figure, on_class, variant, base + extra)
            - instructions(figure, on_class, variant, base)) / extra


def main():
    sys.path.insert(0, HERE)
    import choicebox_bench
    print("Python %s: instructions per call (callgrind); own = count - host calls alone"
          % sys.version.split()[0])
    header = ("%-50s %10s %18s %18s %12s"
              % ("figure", "host alone", "module (own)", "Python (own)", "own ratio"))
    print(header)
    print("-" * len(header))
    worst = 0.0
    for shape, on_class in SHAPES:
        for figure, (name, _, _) in enumerate(choicebox_bench.FIGURES):
            host, native, python = (per_call(figure, on_class, variant) for variant in VARIANTS)
            own_native, own_python = native - host, python - host
            ratio = own_native / own_python
            worst = max(worst, ratio)
            print("%-50s %10.0f %9.0f (%6.0f) %9.0f (%6.0f) %12.2f"
                  % (name + shape, host, native, own_native, python, own_python, ratio), flush=True)
    print("worst own ratio %.2f in instructions" % worst)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--run"]:
        figure, on_class, variant, calls = sys.argv[2:6]
        run_figure(int(figure), on_class == "1", variant, int(calls))
    else:
        if sys.argv[1:2] == ["--python"]:
            PYTHON = shlex.split(sys.argv[2])
        main()
