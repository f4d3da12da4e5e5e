"""The demo: its picture shows the finished run whole (the status line, and beside the window what
the run showed) and goes outside the tracked files unless a path is given."""
import os
import subprocess
import sys
import tkinter as tk

from PIL import Image

from conftest import ROOT, build_environment, update_until
from gui_window import config_home, open_tool, settle, widget_with  # noqa: F401

sys.path.insert(0, os.path.join(ROOT, "tools"))
import demo_window  # noqa: E402


def git_status():
    return subprocess.run(["git", "status", "--porcelain", "--untracked-files=all"], cwd=ROOT, check=True,
                          capture_output=True, text=True).stdout


def test_the_demo_without_a_display_changes_no_tracked_file(tmp_path):
    before = git_status()
    picture = os.path.join(ROOT, "build", "demo", "window.png")
    if os.path.exists(picture):
        os.unlink(picture)
    env = build_environment(DEMO_DIR=str(tmp_path / "demo"), PYTHON=sys.executable)
    env.pop("DISPLAY", None)
    env.pop("BUILD_DIR", None)  # a sanitizer run's: the demo runs an ordinary build, not preloading the runtimes
    result = subprocess.run(["bash", os.path.join(ROOT, "tools", "demo.sh")], cwd=str(tmp_path), env=env,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "saved " + picture in result.stdout and "删除行" in result.stdout
    with Image.open(picture) as image:
        assert image.format == "PNG"
    assert git_status() == before


def test_what_a_run_shows_goes_beside_the_window_and_the_status_line_shows_whole(open_tool, tmp_path):
    window, _ = open_tool()
    window.status("删除行完成：8 个文件完成，1 个失败" + "，很长的说明" * 40)
    results = tk.Toplevel(window)
    tk.Label(results, text="结果", width=30, height=8).pack()
    assert update_until(window, lambda: results.winfo_viewable())
    demo_window.fit_status_line(window)
    label = widget_with(window, textvariable=window.sVarLblShowFilePath)
    right = window.winfo_rootx() + window.winfo_width()
    assert label.winfo_rootx() + label.winfo_reqwidth() <= right
    paths = demo_window.shown_besides(window)
    assert paths == [str(results)]
    demo_window.place_beside(window, paths)
    settle(window)
    assert results.winfo_rootx() >= right and results.winfo_rooty() == window.winfo_rooty()
    picture = tmp_path / "run.png"
    demo_window.screenshot(window, paths, str(picture))
    with Image.open(picture) as image:
        assert image.size == (results.winfo_rootx() + results.winfo_width() - window.winfo_rootx(),
                              max(window.winfo_height(), results.winfo_height()))
