#!/usr/bin/env python3
"""The guides say what the program does: every example project of the teacher's guide compiles and passes its
own self-check, every command line of the guides runs, every link and picture resolves (each picture made by
the pictures tool), the README stays short, and the manual page lists exactly the commands of --help."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, blanks made '-'."""
    out = []
    for ch in heading.strip().lower():
        if ch.isalnum() or ch in "-_":
            out.append(ch)
        elif ch == " ":
            out.append("-")
    return "".join(out)


def headings(text):
    found = set()
    in_code = False
    for line in text.splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and re.match(r"#{1,6} ", line):
            found.add(anchor(line.lstrip("#").strip()))
    return found


def fenced_blocks(text):
    """(info string, lines) of each fenced code block."""
    blocks = []
    info, lines = None, []
    for line in text.splitlines():
        if line.startswith("```"):
            if info is None:
                info, lines = line[3:].strip(), []
            else:
                blocks.append((info, lines))
                info = None
        elif info is not None:
            lines.append(line)
    return blocks


def check_links(path, text, pictures):
    folder = os.path.dirname(path)
    prose = re.sub(r"```.*?```", "", text, flags=re.S)
    prose = re.sub(r"`[^`\n]*`", "", prose)
    for is_image, target in re.findall(r"(!?)\[[^\]]*\]\(([^)\s]+)\)", prose):
        if re.match(r"[a-z]+:", target):
            fail(f"{path}: a link out of the guides ({target}): the help window opens none")
            continue
        file, _, fragment = target.partition("#")
        resolved = os.path.normpath(os.path.join(folder, file)) if file else path
        if not os.path.isfile(resolved):
            fail(f"{path}: {target} does not resolve")
            continue
        if fragment and fragment not in headings(open(resolved, encoding="utf-8").read()):
            fail(f"{path}: no section #{fragment} in {os.path.basename(resolved)}")
        if is_image:
            if os.path.dirname(resolved) != pictures["folder"] or os.path.basename(resolved) not in pictures["names"]:
                fail(f"{path}: the picture {target} is not one the pictures tool makes")


def run(args, env, stdin=None):
    return subprocess.run(args, env=env, input=stdin, capture_output=True, timeout=300)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--cli", required=True)
    ap.add_argument("--images-tool", required=True)
    ap.add_argument("--demo-media", required=True)
    a = ap.parse_args()
    docs = os.path.join(a.source, "docs")
    readme = os.path.join(a.source, "README.md")
    guides = [readme] + sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))

    # the README a newcomer reads in two minutes
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if len(lines) >= 120:
        fail(f"README.md has {len(lines)} lines (keep it under 120)")

    names = subprocess.run([a.images_tool, "--list"], capture_output=True, text=True, check=True).stdout.split()
    pictures = {"folder": os.path.join(docs, "images"), "names": set(names)}
    for name in names:
        if not os.path.isfile(os.path.join(docs, "images", name)):
            fail(f"docs/images/{name} is missing: run `cmake --build build --target doc_images`")
    texts = {}
    for g in guides:
        with open(g, encoding="utf-8") as f:
            texts[g] = f.read()
        check_links(g, texts[g], pictures)

    scratch = tempfile.mkdtemp()
    try:
        env = dict(os.environ, EXAMICA_HOME=os.path.join(scratch, "home"), XDG_STATE_HOME=os.path.join(scratch, "state"),
                   XDG_RUNTIME_DIR=os.path.join(scratch, "run"), XDG_DATA_HOME=os.path.join(scratch, "data"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        home = env["EXAMICA_HOME"]
        os.makedirs(os.path.join(home, "PROJECT", "DEMO"))
        for t in ("prtr1.rtf", "prtr2.rtf"):
            shutil.copy(os.path.join(a.source, "data", t), home)
        shutil.copy(os.path.join(a.source, "data", "demo", "DEMO.RTF"), os.path.join(home, "PROJECT"))
        for m in os.listdir(a.demo_media):
            shutil.copy(os.path.join(a.demo_media, m), os.path.join(home, "PROJECT", "DEMO"))
        for step in (["init"], ["compile", "DEMO"]):
            r = run([a.cli] + step, env)
            if r.returncode != 0:
                fail(f"setting up: examica-cli {' '.join(step)}: {r.stderr.decode(errors='replace')}")

        # every example project compiles and can be passed with its own keys
        examples = 0
        for g in guides:
            for info, body in fenced_blocks(texts[g]):
                words = info.split()
                if not words or words[0] != "examica":
                    continue
                examples += 1
                name = words[1]
                data = "\r\n".join(body).encode("cp1251") + b"\r\n"
                with open(os.path.join(home, "PROJECT", name), "wb") as f:
                    f.write(data)
                stem = os.path.splitext(name)[0]
                # the guide's examples take their pictures and sounds from the demo project
                media = os.path.join(home, "PROJECT", stem)
                os.makedirs(media, exist_ok=True)
                for m in os.listdir(a.demo_media):
                    shutil.copy(os.path.join(a.demo_media, m), media)
                r = run([a.cli, "compile", stem, "--yes"], env)
                if r.returncode != 0:
                    fail(f"{os.path.basename(g)}: example {name} does not compile:\n"
                         + r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace"))
                    continue
                r = run([a.cli, "selfcheck", stem + ".EXQ"], env)
                if r.returncode != 0:
                    fail(f"{os.path.basename(g)}: example {name} fails its self-check:\n" + r.stdout.decode(errors="replace"))
                # taken as a learner with the keys, it shows in the journal's statistics
                answers = ""
                for number, key in re.findall(r"<QUE(\d+):(\S+)", "\n".join(body)):
                    answers += f"{number}: {key[1:] if key[0] in 'SND' else key}\n"
                r = run([a.cli, "take", stem + ".EXQ", "--name", "Проверка", "--answers", "-"], env, answers.encode())
                if r.returncode != 0:
                    fail(f"{name}: take exits {r.returncode}: " + r.stderr.decode(errors="replace"))
                r = run([a.cli, "journal", "stats", stem + ".EXQ"], env)
                if r.returncode != 0 or b"attempts\t1" not in r.stdout:
                    fail(f"{name}: journal stats after one attempt:\n" + r.stdout.decode(errors="replace"))
        if examples == 0:
            fail("the teacher's guide has no example project")

        # every command line runs: the program's own in the scratch folder, a root's only read by the shell
        commands = 0
        for g in guides:
            for info, body in fenced_blocks(texts[g]):
                words = info.split()
                if not words or words[0] != "sh":
                    continue
                if "root" in words[1:]:
                    r = subprocess.run(["bash", "-n"], input="\n".join(body).encode(), capture_output=True)
                    if r.returncode != 0:
                        fail(f"{os.path.basename(g)}: a command block does not parse: {r.stderr.decode()}")
                    continue
                for line in body:
                    cmd = line.split("#")[0].strip()
                    if not cmd:
                        continue
                    argv = cmd.split()
                    if argv[0] != "examica-cli":
                        fail(f"{os.path.basename(g)}: only examica-cli runs in a plain command block: {cmd}")
                        continue
                    commands += 1
                    r = run([a.cli] + argv[1:], env)
                    if r.returncode != 0:
                        fail(f"{os.path.basename(g)}: `{cmd}` exits {r.returncode}: "
                             + r.stderr.decode(errors="replace"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    # the manual page and --help list the same commands
    help_text = subprocess.run([a.cli, "--help"], capture_output=True, text=True).stdout

    def command_name(usage):
        words = usage.split()
        if len(words) > 1 and re.fullmatch(r"[a-z][a-z-]*", words[1]):
            return words[0] + " " + words[1]
        return words[0]

    from_help = set()
    for line in help_text.splitlines():
        if re.match(r"  [a-z]", line):
            usage = re.split(r"\s{2,}", line.strip())[0]
            # "journal show ID | journal check": each alternative that names a command counts
            from_help |= {command_name(alt) for alt in usage.split(" | ") if re.match(r"[a-z]", alt)}
    man = open(os.path.join(a.source, "data", "man", "examica-cli.1"), encoding="utf-8").read()
    section = man.split(".SH COMMANDS", 1)[1].split("\n.SH ", 1)[0]
    from_man = set()
    for m in re.finditer(r"^\.TP\n\.BI? (.*)$", section, re.M):
        usage = re.sub(r"\\f[BIRP]", "", m.group(1)).replace("\\-", "-").replace('"', " ")
        if not usage.startswith("-"):
            from_man.add(command_name(usage))
    for missing in sorted(from_help - from_man):
        fail(f"examica-cli.1 does not describe the command `{missing}` of --help")
    for extra in sorted(from_man - from_help):
        fail(f"examica-cli.1 describes `{extra}`, which --help does not list")

    if failures:
        return 1
    print(f"docs_test: {examples} example projects, {commands} command lines, {len(guides)} guides and the manual "
          "page agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
