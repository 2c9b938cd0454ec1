#!/usr/bin/env python3
"""Keeps the README's sample of the demo's output in step with what the demo prints.

  scripts/demo-sample.py check README.md build/examples/demo-game/vesk-demo
  scripts/demo-sample.py write README.md build/examples/demo-game/vesk-demo

Both play the demo's default session (readable lines) once for each sample of the README: the code
block after a line starting with SAMPLE_MARK. The words of that line up to its first colon after
the mark are the demo's flags for the sample ("<!-- demo sample --region domestic: ..."); none plays
the Global flavour. `write` puts the run's lines, long ones cut, into the sample. `check` fails
when a sample and its run differ in what happened, step by step: a
step is a call line and the lines after it up to the next call, compared in any order within the
step (the demo reads tracked events a frame after they happen). What a line shows is compared by
its kind and its first words (the call, callback or event and its step); times, ports, folders
and the records themselves differ from run to run and are not compared.
"""
import difflib
import re
import subprocess
import sys

SAMPLE_MARK = "<!-- demo sample"
WIDTH = 100  # longest line written into the sample, but for the demo's own lines
LINE = re.compile(r"^\s*\d+\.\d{3}s  (\S+)\s*(.*)$")


def sample_blocks(readme):
    """(flags, first line, end line) of each sample in the README's lines, fences excluded."""
    blocks = []
    for i, line in enumerate(readme):
        if not line.startswith(SAMPLE_MARK):
            continue
        flags = line[len(SAMPLE_MARK):].split(":", 1)[0].split()
        end = None
        if i + 1 < len(readme) and readme[i + 1].startswith("```"):
            end = next((e for e in range(i + 2, len(readme)) if readme[e].startswith("```")), None)
        if end is None:
            sys.exit(f"demo-sample: no code block after line {i + 1} ('{SAMPLE_MARK}')")
        blocks.append((flags, i + 2, end))
    if not blocks:
        sys.exit(f"demo-sample: no code block after a line starting with '{SAMPLE_MARK}'")
    return blocks


def run_demo(binary, flags):
    done = subprocess.run([binary] + flags, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, text=True)
    if done.returncode != 0:
        sys.exit(f"demo-sample: {binary} ended with {done.returncode}\n{done.stderr}")
    return done.stdout.splitlines()


def cut(line):
    """The line, cut to WIDTH unless it is one of the demo's own (an address or folder cut short
    would mislead)."""
    match = LINE.match(line)
    if len(line) <= WIDTH or (match and match.group(1) == "demo"):
        return line
    return line[: WIDTH - 4] + " ..."


def key(line):
    """What a line says happened, without what changes from run to run."""
    match = LINE.match(line)
    if not match:
        return "unreadable line: " + line
    kind, words = match.group(1), match.group(2).split()
    if kind == "waited":
        return f"{kind} {words[-1] if words else ''}"  # settled, or the time limit
    # event and step; kit and call; "Global flavour", "app bundle"
    count = {"event": 2, "partner": 2, "demo": 2}.get(kind, 1)
    return " ".join([kind] + words[:count])


def steps(lines):
    """The lines' keys, one sorted list per step."""
    out = [[]]
    for line in lines:
        if not line.strip():
            continue
        k = key(line)
        if k.startswith("call ") and out[-1]:
            out.append([])
        out[-1].append(k)
    return ["\n".join(sorted(step)) for step in out]


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("check", "write"):
        sys.exit(__doc__)
    action, readme_path, binary = sys.argv[1:]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read().split("\n")
    problems = []
    # Last sample first, so that writing one leaves the line numbers of those above it in place.
    for flags, first, end in reversed(sample_blocks(readme)):
        run = run_demo(binary, flags)
        if action == "write":
            readme[first:end] = [cut(line) for line in run]
            continue
        shown, ran = steps(readme[first:end]), steps(run)
        if shown != ran:
            diff = difflib.unified_diff("\n\n".join(shown).split("\n"),
                                        "\n\n".join(ran).split("\n"), "README sample",
                                        "demo run " + " ".join(flags), lineterm="")
            problems.append("\n".join(diff))
    if action == "write":
        with open(readme_path, "w", encoding="utf-8") as f:
            f.write("\n".join(readme))
    elif problems:
        sys.exit("demo-sample: the README's sample differs from a run of the demo (refresh it with "
                 f"'scripts/demo-sample.py write {readme_path} {binary}'):\n" +
                 "\n\n".join(problems))


if __name__ == "__main__":
    main()
