"""A pure-Python peer of DataProcessUi: the same class MyFrame(tk.Tk), with the same createUI
statements, options, bindings and do-nothing hooks, as a plain Python module.

The benchmarks build it side by side with the extension module to tell what the extension's own
code costs on top of tkinter and Tk. Texts that are the publisher's choice are the module's.
"""
import tkinter as tk
from tkinter import messagebox  # noqa: F401  (a module global, as in the extension)
from tkinter import ttk

EXPLAIN_CAPTION = "DataProcessUi 开源项目 · csv/xlsx 批量处理工具"
EXPLAIN_TEXT = (
    "本软件可批量对csv和xlsx文件进行数据筛选,合并,分类,拆分,修改等功能!\n\n"
    "使用方法：在设置区选好源文件夹、保存文件夹、文件类型和读写选项，再在下面的功能区填写内容，点击对应的按钮。\n\n"
    "处理的进度和结果显示在窗口底部的红色状态栏中。")
SETUP_CAPTION = "设置：(各项功能仅支持xlsx格式文件,[xls转xlsx]需电脑装有微软office2010及以上版本,其他功能不需要!)"
INITIAL_STATUS = "仅支持csv与xlsx格式文件.  本软件为开源软件，可免费使用和分发。"


class MyFrame(tk.Tk):
    def __init__(self):
        super(MyFrame, self).__init__()
        self.createUI()

    def createUI(self):
        "================================================== Frame =================================================="
        # Header bar and explanation container.
        style = ttk.Style()
        style.configure("HeadF.TFrame", foreground="black", background="lightgray")
        headFrame = ttk.Frame(self, borderwidth=1, style="HeadF.TFrame")
        headFrame.pack(side=tk.TOP, fill=tk.X)
        headFrame.columnconfigure(6, weight=1)
        sVarLblExplain = tk.StringVar()
        labExplain = tk.Label(headFrame, textvariable=sVarLblExplain, relief="groove", width=8)
        sVarLblExplain.set("使用必读")
        labExplain.grid(row=0, column=7, padx=0)
        labExplain.bind("<Button-1>", self.on_labExplain_click)
        explainFrame = ttk.Frame(self, borderwidth=0, style="HeadF.TFrame")
        explainFrame.pack(side=tk.TOP, pady=0, fill=tk.X)
        explainFrame.columnconfigure(0, weight=1)

        # Explanation panel.
        self.explainLabelFrame = ttk.LabelFrame(explainFrame, text=EXPLAIN_CAPTION)
        self.explainLabelFrame.grid(row=0, column=0, padx=0, pady=0, sticky=tk.W + tk.E)
        self.explainText = tk.Text(self.explainLabelFrame, height=7, width=96, relief="flat", bg="#F0F0F0")
        self.explainText.grid(row=0, column=0, padx=5, pady=4)
        explainStr = EXPLAIN_TEXT
        self.explainText.insert(tk.END, explainStr)
        self.explainText.config(state="disable")

        # Settings panel, source row.
        frameSetup = ttk.Frame(self)
        frameSetup.pack(side=tk.TOP, fill=tk.X, pady=4)
        lblFrameSrcFolder = ttk.LabelFrame(frameSetup, text=SETUP_CAPTION)
        lblFrameSrcFolder.pack(side=tk.TOP, padx=4, fill=tk.X, ipady=1, ipadx=1)
        frameSetup1 = ttk.Frame(lblFrameSrcFolder, relief=tk.GROOVE, borderwidth=1)
        frameSetup1.pack(side=tk.TOP, fill=tk.X, padx=6, pady=2, ipady=2)

        self.sVarLblSrcFolder = tk.StringVar()
        lblSrcFolder = tk.Label(frameSetup1, relief="sunken", anchor=tk.W, textvariable=self.sVarLblSrcFolder, width=26)
        lblSrcFolder.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=2)
        lblSrcFolder.bind("<Button-1>", self.on_lblSrcFolder_click)

        self.sVarLblSaveFolder = tk.StringVar()
        lblSaveFolder = tk.Label(frameSetup1, relief="sunken", anchor=tk.W, textvariable=self.sVarLblSaveFolder, width=31)
        lblSaveFolder.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=4)
        lblSaveFolder.bind("<Button-1>", self.on_lblSaveFolder_click)

        self.sVarFilesType = tk.StringVar()
        self.sVarFilesType.set("csv")
        rbtnFilesTypeCsv = ttk.Radiobutton(frameSetup1, text="csv", variable=self.sVarFilesType, value="csv")
        rbtnFilesTypeCsv.pack(side=tk.LEFT)
        rbtnFilesTypeCsv.bind("<Button-1>", self.on_selFilesType_click)
        rbtnFilesTypeXlsx = ttk.Radiobutton(frameSetup1, text="xlsx", variable=self.sVarFilesType, value="xlsx")
        rbtnFilesTypeXlsx.pack(side=tk.LEFT)
        rbtnFilesTypeXlsx.bind("<Button-1>", self.on_selFilesType_click)

        self.bVarShtNum = tk.BooleanVar()
        self.cbtnShtNum = ttk.Checkbutton(frameSetup1, text="第N张表:", variable=self.bVarShtNum)
        self.cbtnShtNum.pack(side=tk.LEFT)
        self.cbtnShtNum.bind("<Button-1>", self.on_cbtnShtNum_click)

        self.sVarShtNumOrName = tk.StringVar()
        self.entryShtNumOrName = ttk.Entry(frameSetup1, textvariable=self.sVarShtNumOrName, width=10)
        self.entryShtNumOrName.pack(side=tk.LEFT, padx=2)
        self.entryShtNumOrName.bind("<FocusOut>", self.on_entryShtNumOrName_FocusOut)

        btnXlsToXlsx = ttk.Button(frameSetup1, text="xls转xlsx", width=8)
        btnXlsToXlsx.pack(side=tk.LEFT, padx=2)
        btnXlsToXlsx.configure(command=self.on_btnXlsToXlsx_click)

        # Settings panel, output row.
        frameSetup2 = ttk.Frame(lblFrameSrcFolder, relief=tk.GROOVE, borderwidth=1)
        frameSetup2.pack(side=tk.TOP, fill=tk.X, padx=6, pady=0, ipady=2)

        self.bVarSaveInSrcPath = tk.BooleanVar()
        cbtnSaveInSrcPath = ttk.Checkbutton(frameSetup2, text="源路径保存", variable=self.bVarSaveInSrcPath)
        cbtnSaveInSrcPath.pack(side=tk.LEFT)

        self.bVarSaveAsXlsx = tk.BooleanVar()
        self.cbtnSaveAsXlsx = ttk.Checkbutton(frameSetup2, text="保存为xlsx文件(不能超104万行)", variable=self.bVarSaveAsXlsx)
        self.cbtnSaveAsXlsx.pack(side=tk.LEFT, padx=8)

        self.bVarAutoDataType = tk.BooleanVar()
        cbtnAutoDataType = ttk.Checkbutton(frameSetup2, text="自动识别数据类型(默认按文本操作)",
                                           variable=self.bVarAutoDataType)
        cbtnAutoDataType.pack(side=tk.LEFT)

        frameSetup2_lblBlank_1 = ttk.Label(frameSetup2, text="", width=0)
        frameSetup2_lblBlank_1.pack(side=tk.LEFT, padx=5)

        self.sVarSrcCsvEncoding = tk.StringVar()
        srcCsvEncodingTuple = ("源字符编码", "gbk", "utf-8", "utf-8-sig", "gb2312", "gb18030")
        self.sVarSrcCsvEncoding.set(srcCsvEncodingTuple[0])
        self.cmboxSrcCsvEncoding = ttk.Combobox(frameSetup2, textvariable=self.sVarSrcCsvEncoding,
                                                value=srcCsvEncodingTuple, width=9)
        self.cmboxSrcCsvEncoding.pack(side=tk.LEFT, padx=0)

        self.sVarNewCsvEncoding = tk.StringVar()
        newCsvEncodingTuple = ("新字符编码", "gbk", "utf-8", "utf-8-sig", "gb2312", "gb18030")
        self.sVarNewCsvEncoding.set(newCsvEncodingTuple[0])
        self.cmboxNewCsvEncoding = ttk.Combobox(frameSetup2, textvariable=self.sVarNewCsvEncoding,
                                                value=newCsvEncodingTuple, width=9)
        self.cmboxNewCsvEncoding.pack(side=tk.LEFT, padx=2)

        frameSetup2_lblBlank_2 = ttk.Label(frameSetup2, text="", width=0)
        frameSetup2_lblBlank_2.pack(side=tk.LEFT, padx=5)

        self.sVarSrcCsvSep = tk.StringVar()
        srcCsvSepTuple = ("源分列符", "英文逗号,", "英文分号;", "制表符tab", "空格", "空白字符")
        self.sVarSrcCsvSep.set(srcCsvSepTuple[0])
        self.cmboxSrcCsvSep = ttk.Combobox(frameSetup2, textvariable=self.sVarSrcCsvSep, value=srcCsvSepTuple, width=8)
        self.cmboxSrcCsvSep.pack(side=tk.LEFT, padx=0)

        self.sVarNewCsvSep = tk.StringVar()
        newCsvSepTuple = ("新分列符", "英文逗号,", "英文分号;", "制表符tab", "空格")
        self.sVarNewCsvSep.set(newCsvSepTuple[0])
        self.cmboxNewCsvSep = ttk.Combobox(frameSetup2, textvariable=self.sVarNewCsvSep, value=newCsvSepTuple, width=8)
        self.cmboxNewCsvSep.pack(side=tk.LEFT, padx=2)

        # Function panels 1 and 2.
        frameFunction1 = ttk.Frame(self)
        frameFunction1.pack(side=tk.TOP, fill=tk.X)
        lblFrameFunction1 = ttk.LabelFrame(frameFunction1, text="功能一：列筛选（填写表头名称或列号,并以英文逗号分隔）")
        lblFrameFunction1.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=4, pady=4, ipadx=1, ipady=1)
        lblFrameFunction1_lblBlank_1 = ttk.Label(lblFrameFunction1, text="", width=0)
        lblFrameFunction1_lblBlank_1.pack(side=tk.LEFT, padx=1)
        self.sVarColFilter = tk.StringVar()
        entryColFilter = ttk.Entry(lblFrameFunction1, textvariable=self.sVarColFilter)
        entryColFilter.pack(side=tk.LEFT, fill=tk.X, expand=True)
        self.bVarUseColNum = tk.BooleanVar()
        cbtnUseColNum = ttk.Checkbutton(lblFrameFunction1, text="使用列号", variable=self.bVarUseColNum)
        cbtnUseColNum.pack(side=tk.LEFT)
        btnColFilter = ttk.Button(lblFrameFunction1, text="提取列数据")
        btnColFilter.pack(side=tk.LEFT, padx=4)
        btnColFilter.bind("<Button-1>", self.on_btnColFilter_click)

        lblFrameFunction2 = ttk.LabelFrame(frameFunction1, text="功能二：行数等量拆分")
        lblFrameFunction2.pack(side=tk.LEFT, padx=4, pady=4, ipady=1, ipadx=1)
        lblFrameFunction2_lblBlank_1 = ttk.Label(lblFrameFunction2, text="", width=0)
        lblFrameFunction2_lblBlank_1.pack(side=tk.LEFT, padx=1)
        self.sVarQuantity = tk.StringVar()
        sboxQuantity = ttk.Spinbox(lblFrameFunction2, from_=1, to=99999999, increment=1, width=8,
                                   textvariable=self.sVarQuantity)
        sboxQuantity.pack(side=tk.LEFT)
        self.sVarQuantity.set("1")
        self.btnQuantity = ttk.Button(lblFrameFunction2, text="等量拆分")
        self.btnQuantity.pack(side=tk.LEFT, padx=4)
        self.btnQuantity.bind("<Button-1>", self.on_btnQuantity_click)

        # Function panel 3.
        frameFunction3 = ttk.Frame(self)
        frameFunction3.pack(side=tk.TOP, fill=tk.X, pady=4)
        lblFrameFunction3 = ttk.LabelFrame(frameFunction3,
                                           text="功能三：根据列内容分类数据,拆分成多个文件（填写分类名称,并以英文逗号分隔）")
        lblFrameFunction3.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=4, pady=4, ipadx=1, ipady=1)
        lblFrameFunction3_lblBlank_1 = ttk.Label(lblFrameFunction3, text="", width=0)
        lblFrameFunction3_lblBlank_1.pack(side=tk.LEFT, padx=1)
        lblColName = ttk.Label(lblFrameFunction3, text="表头名称:")
        lblColName.pack(side=tk.LEFT)
        self.sVarColName = tk.StringVar()
        entryColName = ttk.Entry(lblFrameFunction3, textvariable=self.sVarColName)
        entryColName.pack(side=tk.LEFT, fill=tk.X, expand=True)
        lblFrameFunction3_lblBlank_2 = ttk.Label(lblFrameFunction3, text="", width=0)
        lblFrameFunction3_lblBlank_2.pack(side=tk.LEFT, padx=1)
        lblRowFilter = ttk.Label(lblFrameFunction3, text="分类名称:")
        lblRowFilter.pack(side=tk.LEFT)
        self.sVarRowFilter = tk.StringVar()
        entryRowFilter = ttk.Entry(lblFrameFunction3, textvariable=self.sVarRowFilter)
        entryRowFilter.pack(side=tk.LEFT, fill=tk.X, expand=True)
        self.bVarAutoRowFilter = tk.BooleanVar()
        cbtnAutoRowFilter = ttk.Checkbutton(lblFrameFunction3, text="自动分类", variable=self.bVarAutoRowFilter)
        cbtnAutoRowFilter.pack(side=tk.LEFT)
        btnRowFilter = ttk.Button(lblFrameFunction3, text="数据分类")
        btnRowFilter.pack(side=tk.LEFT, padx=6)
        btnRowFilter.bind("<Button-1>", self.on_btnRowFilter_click)

        # Function panel 4.
        frameFunction4 = ttk.Frame(self)
        frameFunction4.pack(side=tk.TOP, fill=tk.X)
        lblFrameFunction4 = ttk.LabelFrame(
            frameFunction4,
            text="功能四：查找替换（查找位置留空可以对空单元格插入内容，勾选正则表达式可以匹配单元格中部分内容）")
        lblFrameFunction4.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=4, pady=4, ipadx=1, ipady=1)
        lblFrameFunction4_lblBlank_1 = ttk.Label(lblFrameFunction4, text="", width=0)
        lblFrameFunction4_lblBlank_1.pack(side=tk.LEFT, padx=1)
        self.bVarRegexFind = tk.BooleanVar()
        cbtnRegexFind = ttk.Checkbutton(lblFrameFunction4, text="正则表达式  查找:", variable=self.bVarRegexFind)
        cbtnRegexFind.pack(side=tk.LEFT)
        self.sVarFind = tk.StringVar()
        entryFind = tk.Entry(lblFrameFunction4, textvariable=self.sVarFind)
        entryFind.pack(side=tk.LEFT, fill=tk.X, expand=True)
        lblFrameFunction4_lblBlank_1 = ttk.Label(lblFrameFunction4, text="", width=0)
        lblFrameFunction4_lblBlank_1.pack(side=tk.LEFT, padx=1)
        lblReplace = tk.Label(lblFrameFunction4, text="替换:")
        lblReplace.pack(side=tk.LEFT)
        self.sVarReplace = tk.StringVar()
        entryReplace = ttk.Entry(lblFrameFunction4, textvariable=self.sVarReplace)
        entryReplace.pack(side=tk.LEFT, fill=tk.X, expand=True)
        self.bVarSpecifyCol = tk.BooleanVar()
        cbtnSpecifyCol = ttk.Checkbutton(lblFrameFunction4, text="只查找该列(表头):", variable=self.bVarSpecifyCol)
        cbtnSpecifyCol.pack(side=tk.LEFT)
        self.sVarSpecifyCol = tk.StringVar()
        entrySpecifyCol = ttk.Entry(lblFrameFunction4, textvariable=self.sVarSpecifyCol, width=12)
        entrySpecifyCol.pack(side=tk.LEFT)
        btnFindReplace = ttk.Button(lblFrameFunction4, text="修 改")
        btnFindReplace.pack(side=tk.LEFT, padx=6)
        btnFindReplace.bind("<Button-1>", self.on_btnFindReplace_click)

        # Function panel 5.
        frameFunction5 = ttk.Frame(self)
        frameFunction5.pack(side=tk.TOP, fill=tk.X, pady=4)
        lblFrameFunction5 = ttk.LabelFrame(frameFunction5, text="功能五：删除行记录")
        lblFrameFunction5.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=4, pady=4, ipadx=1, ipady=1)
        lblFrameFunction5_lblBlank_1 = ttk.Label(lblFrameFunction5, text="", width=0)
        lblFrameFunction5_lblBlank_1.pack(side=tk.LEFT, padx=1)
        self.sVarRemoveRowsType = tk.StringVar()
        self.sVarRemoveRowsType.set("全空值行")
        rbtnAllNaNRemove = ttk.Radiobutton(lblFrameFunction5, text="全空值行", value="全空值行",
                                           variable=self.sVarRemoveRowsType)
        rbtnAllNaNRemove.pack(side=tk.LEFT)
        rbtnAllNaNRemove.bind("<Button-1>", self.on_removeRowsType_click)
        rbtnWithNaNRemove = ttk.Radiobutton(lblFrameFunction5, text="带空值行", value="带空值行",
                                            variable=self.sVarRemoveRowsType)
        rbtnWithNaNRemove.pack(side=tk.LEFT)
        rbtnWithNaNRemove.bind("<Button-1>", self.on_removeRowsType_click)
        rbtnSpecificValue = ttk.Radiobutton(lblFrameFunction5, text="该列(表头):", value="该列(表头):",
                                            variable=self.sVarRemoveRowsType)
        rbtnSpecificValue.pack(side=tk.LEFT)
        rbtnSpecificValue.bind("<Button-1>", self.on_removeRowsType_click)
        lblSpecificValueCol = ttk.Label(lblFrameFunction5, text="该列(表头):")
        lblSpecificValueCol.pack(side=tk.LEFT)
        self.sVarSpecificValueCol = tk.StringVar()
        self.entrySpecificValueCol = ttk.Entry(lblFrameFunction5, textvariable=self.sVarSpecificValueCol,
                                               state=tk.DISABLED)
        self.entrySpecificValueCol.pack(side=tk.LEFT, fill=tk.X, expand=True)
        lblSpecificValue = ttk.Label(lblFrameFunction5, text="值为:")
        lblSpecificValue.pack(side=tk.LEFT)
        self.sVarSpecificValue = tk.StringVar()
        self.entrySpecificValue = ttk.Entry(lblFrameFunction5, textvariable=self.sVarSpecificValue, state=tk.DISABLED)
        self.entrySpecificValue.pack(side=tk.LEFT, fill=tk.X, expand=True)
        btnRemoveRows = ttk.Button(lblFrameFunction5, text="删除")
        btnRemoveRows.pack(side=tk.LEFT, padx=6)
        btnRemoveRows.bind("<Button-1>", self.on_btnRemoveRows_click)

        # Function panels 6 and 7.
        frameFunction6 = ttk.Frame(self)
        frameFunction6.pack(side=tk.TOP, fill=tk.X)
        lblFrameFunction6 = ttk.LabelFrame(frameFunction6, text="功能六：多个文件合并")
        lblFrameFunction6.pack(side=tk.LEFT, padx=4, pady=4, ipadx=1, ipady=1)
        lblFrameFunction6_lblBlank_1 = ttk.Label(lblFrameFunction6, text="", width=0)
        lblFrameFunction6_lblBlank_1.pack(side=tk.LEFT, padx=1)
        self.bVarAddSrcCol = tk.BooleanVar()
        cbtnAddSrcCol = ttk.Checkbutton(lblFrameFunction6, text="添加源文件列", variable=self.bVarAddSrcCol)
        cbtnAddSrcCol.pack(side=tk.LEFT)
        btnMerge = ttk.Button(lblFrameFunction6, text="列对应合并")
        btnMerge.pack(side=tk.LEFT)
        btnMerge.bind("<Button-1>", self.on_btnMerge_click)
        btnMergeText = ttk.Button(lblFrameFunction6, text="直接合并")
        btnMergeText.pack(side=tk.LEFT, padx=4)
        btnMergeText.bind("<Button-1>", self.on_btnMergeText_click)

        lblFrameFunction7 = ttk.LabelFrame(frameFunction6, text="功能七：插入表头（不同列用英文逗号分隔）")
        lblFrameFunction7.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=4, pady=4, ipadx=1, ipady=1)
        lblFrameFunction7_lblBlank_1 = ttk.Label(lblFrameFunction7, text="", width=0)
        lblFrameFunction7_lblBlank_1.pack(side=tk.LEFT, padx=1)
        self.sVarInsertHead = tk.StringVar()
        entryInsertHead = ttk.Entry(lblFrameFunction7, textvariable=self.sVarInsertHead)
        entryInsertHead.pack(side=tk.LEFT, fill=tk.X, expand=True)
        btnInsertHead = ttk.Button(lblFrameFunction7, text="插入表头")
        btnInsertHead.pack(side=tk.LEFT, padx=4)
        btnInsertHead.bind("<Button-1>", self.on_btnInsertHead_click)

        # Function panel 8.
        frameFunction8 = ttk.Frame(self)
        frameFunction8.pack(side=tk.TOP, fill=tk.X, pady=4)
        lblFrameFunction8 = ttk.LabelFrame(
            frameFunction8,
            text="功能八：2个文件匹配多列合并" + "（"
                 + "文件夹中可有多个表1结尾文件和一个表2结尾文件，多个表头名称用英文逗号分隔，具体操作请看视频教程!" + "）")
        lblFrameFunction8.pack(side=tk.LEFT, fill=tk.X, expand=True, padx=4, pady=4, ipadx=1, ipady=1)
        lblFrameFunction8_lblBlank_1 = ttk.Label(lblFrameFunction8, text="", width=0)
        lblFrameFunction8_lblBlank_1.pack(side=tk.LEFT, padx=1)
        self.sVarRetainData = tk.StringVar()
        self.sVarRetainData.set("保留表1所有数据")
        rbtnRetainLeft = ttk.Radiobutton(lblFrameFunction8, text="保留表1所有数据", value="保留表1所有数据",
                                         variable=self.sVarRetainData)
        rbtnRetainLeft.pack(side=tk.LEFT)
        rbtnRetainRight = ttk.Radiobutton(lblFrameFunction8, text="保留表2所有数据", value="保留表2所有数据",
                                          variable=self.sVarRetainData)
        rbtnRetainRight.pack(side=tk.LEFT)
        rbtnRetainOuter = ttk.Radiobutton(lblFrameFunction8, text="保留两表所有数据", value="保留两表所有数据",
                                          variable=self.sVarRetainData)
        rbtnRetainOuter.pack(side=tk.LEFT)
        rbtnRetainInner = ttk.Radiobutton(lblFrameFunction8, text="保留两表共有数据", value="保留两表共有数据",
                                          variable=self.sVarRetainData)
        rbtnRetainInner.pack(side=tk.LEFT)
        lblIntersectionMerge = ttk.Label(lblFrameFunction8, text=" 匹配列(表头):")
        lblIntersectionMerge.pack(side=tk.LEFT)
        self.sVarIntersectionMerge = tk.StringVar()
        entryIntersectionMerge = ttk.Entry(lblFrameFunction8, textvariable=self.sVarIntersectionMerge)
        entryIntersectionMerge.pack(side=tk.LEFT, fill=tk.X, expand=True)
        self.bVarSaveWithTime = tk.BooleanVar()
        self.bVarSaveWithTime.set(True)
        cbtnSaveWithTime = ttk.Checkbutton(lblFrameFunction8, text="名称带时间", variable=self.bVarSaveWithTime)
        cbtnSaveWithTime.pack(side=tk.LEFT)
        btnIntersectionMerge = ttk.Button(lblFrameFunction8, text="合并")
        btnIntersectionMerge.pack(side=tk.LEFT, padx=4)
        btnIntersectionMerge.bind("<Button-1>", self.on_btnIntersectionMerge_click)

        # Status line.
        frameShowFilePath = ttk.Frame(self)
        frameShowFilePath.pack(side=tk.TOP, fill=tk.BOTH, expand=True, pady=0)
        self.sVarLblShowFilePath = tk.StringVar()
        style = ttk.Style()
        style.configure("BW.TLabel", foreground="red", font=("Helvetica", 11))
        lblShowFilePath = ttk.Label(frameShowFilePath, textvariable=self.sVarLblShowFilePath, style="BW.TLabel")
        lblShowFilePath.pack(side=tk.LEFT, padx=4, pady=2, fill=tk.X)
        self.sVarLblShowFilePath.set(INITIAL_STATUS)

    def on_labExplain_click(self, event):
        pass

    def on_lblSrcFolder_click(self, event):
        pass

    def on_lblSaveFolder_click(self, event):
        pass

    def on_selFilesType_click(self, event):
        pass

    def on_cbtnShtNum_click(self, event):
        pass

    def on_entryShtNumOrName_FocusOut(self, event):
        pass

    def on_btnXlsToXlsx_click(self):
        pass

    def on_btnColFilter_click(self, event):
        pass

    def on_btnQuantity_click(self, event):
        pass

    def on_btnRowFilter_click(self, event):
        pass

    def on_btnFindReplace_click(self, event):
        pass

    def on_removeRowsType_click(self, event):
        pass

    def on_btnRemoveRows_click(self, event):
        pass

    def on_btnMerge_click(self, event):
        pass

    def on_btnMergeText_click(self, event):
        pass

    def on_btnInsertHead_click(self, event):
        pass

    def on_btnIntersectionMerge_click(self, event):
        pass
