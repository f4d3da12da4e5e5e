import DataProcessUi


def test_window_builds(make_window):
    window = make_window()
    assert window.sVarLblShowFilePath.get().startswith("仅支持csv与xlsx格式文件.  ")
    assert DataProcessUi.MyFrame.createUI.__doc__.count("=") == 100
