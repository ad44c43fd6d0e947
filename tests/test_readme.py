"""The README's example of several representations in one file runs, and the
file it writes starts as the README shows."""

import re
from pathlib import Path

README = Path(__file__).resolve().parents[1] / "README.md"


def section(title):
    text = README.read_text(encoding="utf-8")
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else None]


def test_several_representations_example(tmp_path, monkeypatch):
    part = section("Several representations in one file")
    code = re.search(r"```python\n(.*?)```", part, re.S).group(1)
    shown = re.search(r"```yaml\n(.*?)```", part, re.S).group(1)
    monkeypatch.chdir(tmp_path)
    exec(compile(code, str(README), "exec"), {"__name__": "readme_example"})
    written = (tmp_path / "calibration.yaml").read_text(encoding="utf-8")
    assert written.startswith(shown)
    assert written.count("\n\n") == 2  # three blocks under their own keys
