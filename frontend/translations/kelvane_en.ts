<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>EngineProgress</name>
    <message>
        <source>結果ファイル「%1.dose」を書く計算がまだ実行中です。
もう一つ始めると、後から終わった計算の結果は別の名前（%1-2.dose など）で保存されます。
同じ名前の計算を始めますか？</source>
        <translation>A run writing the result file &quot;%1.dose&quot; is still running.
If you start another, the result of the run that finishes later is saved under another name (such as %1-2.dose).
Start another run of the same name?</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 分 %2 秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 時間 %2 分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>計算エンジンのウィンドウ「%1」</source>
        <translation>the engine&apos;s window &quot;%1&quot;</translation>
    </message>
    <message>
        <source>%1で計算エンジンが始まりませんでした。
結果ファイルは書き込まれません。</source>
        <translation>The engine did not start in %1.
No result file will be written.</translation>
    </message>
    <message>
        <source>計算エンジンを起動しています。</source>
        <translation>Starting the engine.</translation>
    </message>
    <message>
        <source>計算エンジンが計算の途中で終了しました（%1が閉じられました）。
結果ファイル「%2」は書き込まれていません。</source>
        <translation>The engine ended in the middle of the run (%1 was closed).
The result file &quot;%2&quot; has not been written.</translation>
    </message>
    <message>
        <source>%1で Enter キーを待っています。
Enter キーを押すと計算が始まります。</source>
        <translation>The engine is waiting for the Enter key in %1.
Press Enter there to start the run.</translation>
    </message>
    <message>
        <source>計算中: %1 %</source>
        <translation>Running: %1 %</translation>
    </message>
    <message>
        <source>（残り約 %1）</source>
        <translation> (about %1 left)</translation>
    </message>
    <message>
        <source>計算が終わりました。
結果ファイル「%1」を書き込みました。</source>
        <translation>The run has finished.
The result file &quot;%1&quot; has been written.</translation>
    </message>
    <message>
        <source>%1で Enter キーを押すと閉じます。</source>
        <translation>Press Enter in %1 to close it.</translation>
    </message>
    <message>
        <source>計算が止まりました。</source>
        <translation>The run has stopped.</translation>
    </message>
</context>
<context>
    <name>Form2</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>レポート出力</source>
        <translation>Export report</translation>
    </message>
    <message>
        <source>結果を統合</source>
        <translation>Merge…</translation>
    </message>
    <message>
        <source>ファイルを選択</source>
        <translation>Choose a file</translation>
    </message>
    <message>
        <source>このファイルデータ</source>
        <translation>This file</translation>
    </message>
    <message>
        <source>Axial 線量分布画像上で</source>
        <translation>Move the mouse over</translation>
    </message>
    <message>
        <source>マウスを動かすと</source>
        <translation>an axial dose image</translation>
    </message>
    <message>
        <source>線量が表示されます</source>
        <translation>to read the dose</translation>
    </message>
    <message>
        <source>キー  ←→ R&#x3000;↑↓ 断面&#x3000;Enter 決定</source>
        <translation>Keys  ←→ R  ↑↓ plane  Enter choose</translation>
    </message>
    <message>
        <source>中央より&#x3000;&#x3000;&#x3000; &#x3000;mm    クリックで Axial plane を決定</source>
        <translation>Y =&#x3000;&#x3000;&#x3000;&#x3000;&#x3000;&#x3000;mm    Click to choose the plane</translation>
    </message>
    <message>
        <source>Axial plane Y =</source>
        <translation>Axial plane Y =</translation>
    </message>
    <message>
        <source>R =</source>
        <translation>R =</translation>
    </message>
    <message>
        <source>Primary dose</source>
        <translation>Primary dose</translation>
    </message>
    <message>
        <source>Scattered dose</source>
        <translation>Scattered dose</translation>
    </message>
    <message>
        <source>Total dose</source>
        <translation>Total dose</translation>
    </message>
    <message>
        <source>ここで表示される線量（％）は、次式で定義した相対値です</source>
        <translation>The doses (%) shown here are relative values defined as</translation>
    </message>
    <message>
        <source>表示中の結果のレポートの PDF (NAME_report/NAME.pdf) を、PDF を開くアプリケーションで開きます</source>
        <translation>Opens the PDF of the shown result&apos;s report (NAME_report/NAME.pdf) with the application that opens PDF files</translation>
    </message>
    <message>
        <source>選んだ二つ以上の結果 (同じ条件で seed の違う計算) を一つの結果に統合します (Ctrl か Shift を押しながらクリックで複数選択)</source>
        <translation>Merges two or more selected results (runs of the same conditions with different seeds) into one result (click with Ctrl or Shift held to select several)</translation>
    </message>
    <message>
        <source>表示中の結果のレポート (CSV, JSON, PDF) を、結果の横のフォルダー NAME_report に書き出します</source>
        <translation>Writes the report of the shown result (CSV, JSON, PDF) into the folder NAME_report beside the result</translation>
    </message>
    <message>
        <source>Total dose (sagittal plane)</source>
        <translation>Total dose (sagittal plane)</translation>
    </message>
    <message>
        <source>← →: R を 1 mm ずつ動かす&#x3000;↑ ↓: 断面の位置を 1 スライス (5 mm) ずつ動かす&#x3000;Enter: その位置の Axial plane に決定</source>
        <translation>← →: move R by 1 mm   ↑ ↓: move the plane by one slice (5 mm)   Enter: choose the axial plane there</translation>
    </message>
    <message>
        <source>1σ の相対不確かさ (%): Primary / Scattered / Total。結果の横の .unc ファイルから</source>
        <translation>Relative 1σ uncertainty (%): Primary / Scattered / Total, from the .unc file beside the result</translation>
    </message>
    <message>
        <source>軟部組織吸収線量</source>
        <translation>Absorbed dose in soft tissue</translation>
    </message>
    <message>
        <source>ファントムなしの時の、回転中心における空気カーマ</source>
        <translation>Air kerma at the rotation centre, no phantom</translation>
    </message>
    <message>
        <source>× 100 （％）</source>
        <translation>× 100 (%)</translation>
    </message>
    <message>
        <source>0–最大</source>
        <translation>0–maximum</translation>
    </message>
    <message>
        <source>カラースケールの範囲: 0–100 % か、0 から結果の最大線量まで</source>
        <translation>Range of the colour scale: 0–100 %, or 0 to the result&apos;s largest dose</translation>
    </message>
    <message>
        <source>白–赤</source>
        <translation>white–red</translation>
    </message>
    <message>
        <source>カラースケールの色: 白から赤か、明るさの揃った viridis</source>
        <translation>Colours of the colour scale: white to red, or viridis, of even lightness</translation>
    </message>
    <message>
        <source>  Dose distribution</source>
        <translation>  Dose distribution</translation>
    </message>
</context>
<context>
    <name>Form4</name>
    <message>
        <source>Ｘ線スペクトル分布データ</source>
        <translation>X-ray spectrum data</translation>
    </message>
    <message>
        <source>ファイルを選択して下さい</source>
        <translation>made with kelvane-spectrum or the like</translation>
    </message>
    <message>
        <source>Ｘ線スペクトル（方向別）</source>
        <translation>X-ray spectrum (by direction)</translation>
    </message>
    <message>
        <source>このファイルのコメント</source>
        <translation>Comment of this file</translation>
    </message>
    <message>
        <source>OK,  グラフ表示</source>
        <translation>OK,  show graphs</translation>
    </message>
    <message>
        <source>スペクトル作成…</source>
        <translation>Make a spectrum…</translation>
    </message>
    <message>
        <source>管電圧とフィルタからスペクトルファイルを作り、作業フォルダーに保存して選択します (kelvane-spectrum)</source>
        <translation>Makes a spectrum file from the tube voltage and the filters, saves it in the working folder and selects it (kelvane-spectrum)</translation>
    </message>
    <message>
        <source>総濾過 ＋ ボウタイフィルタ透過長</source>
        <translation>Total filtration + bowtie filter path</translation>
    </message>
    <message>
        <source>焦点 - 回転中心間距離 ＝</source>
        <translation>Focus to rotation centre =</translation>
    </message>
    <message>
        <source>回転中心における線束の大きさ</source>
        <translation>Beam size at the centre of rotation</translation>
    </message>
    <message>
        <source>回転方向 (10cm以上)＝</source>
        <translation>Rotation (≥ 10 cm) =</translation>
    </message>
    <message>
        <source>体軸方向 (1cm以上)＝</source>
        <translation>Body axis (≥ 1 cm) =</translation>
    </message>
    <message>
        <source>被写体ファントム</source>
        <translation>Phantom</translation>
    </message>
    <message>
        <source>円柱形 ICRU軟部組織</source>
        <translation>Cylinder, ICRU soft tissue</translation>
    </message>
    <message>
        <source>長さ ＝</source>
        <translation>Length =</translation>
    </message>
    <message>
        <source>一定</source>
        <translation>fixed</translation>
    </message>
    <message>
        <source>直径 ＝</source>
        <translation>Diameter =</translation>
    </message>
    <message>
        <source>モンテカルロシミュレーション</source>
        <translation>Monte Carlo simulation</translation>
    </message>
    <message>
        <source>ヒストリー数 ＝</source>
        <translation>Histories =</translation>
    </message>
    <message>
        <source>結果保存ファイル名 (拡張子なし)</source>
        <translation>Result file name (no extension)</translation>
    </message>
    <message>
        <source>半角英数字なら %1 文字、漢字・かなは %2 文字まで（UTF-8 で %1 バイトまで）</source>
        <translation>Up to %1 ASCII letters and digits, or %2 kanji or kana (up to %1 bytes in UTF-8)</translation>
    </message>
    <message>
        <source>シミュレーション スタート</source>
        <translation>Start the simulation</translation>
    </message>
    <message>
        <source>前画面へ戻る</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>詳細設定:</source>
        <translation>Advanced:</translation>
    </message>
    <message>
        <source>スレッド数 ＝</source>
        <translation>Threads =</translation>
    </message>
    <message>
        <source>CPU 数</source>
        <translation>CPUs</translation>
    </message>
    <message>
        <source>1 から 4096。空欄: CPU の数 (Halvrun1 --threads)</source>
        <translation>1 to 4096. Blank: the number of CPUs (Halvrun1 --threads)</translation>
    </message>
    <message>
        <source>乱数の種 ＝</source>
        <translation>Seed =</translation>
    </message>
    <message>
        <source>0 から 4095。種の違う計算は kelvane-merge で合わせられます (Halvrun1 --seed)</source>
        <translation>0 to 4095. Runs with different seeds can be merged with kelvane-merge (Halvrun1 --seed)</translation>
    </message>
    <message>
        <source>目標不確かさ ＝</source>
        <translation>Target uncertainty =</translation>
    </message>
    <message>
        <source>なし</source>
        <translation>none</translation>
    </message>
    <message>
        <source>中心の線量の相対不確かさ (1σ, %) がこの値に下がるまで計算します (Halvrun1 --target-uncertainty)</source>
        <translation>Runs until the relative uncertainty (1σ, %) of the dose at the centre falls to this value (Halvrun1 --target-uncertainty)</translation>
    </message>
    <message>
        <source>規格 ＝</source>
        <translation>Phantom =</translation>
    </message>
    <message>
        <source>ctdi-head / ctdi-body: PMMA 16 / 32 cm、長さ 15 cm。wide-beam: ポリエチレン 30 cm、60 cm。long-water: 水 32 cm、100 cm (kelvane-joken --phantom)</source>
        <translation>ctdi-head / ctdi-body: PMMA 16 / 32 cm, 15 cm long. wide-beam: polyethylene 30 cm, 60 cm. long-water: water 32 cm, 100 cm (kelvane-joken --phantom)</translation>
    </message>
    <message>
        <source>ファントムの長さ 1 から 200 cm。空欄: 規格の長さ (kelvane-joken --length)</source>
        <translation>The phantom&apos;s length, 1 to 200 cm. Blank: the preset&apos;s length (kelvane-joken --length)</translation>
    </message>
    <message>
        <source>本ソフトなどで計算された</source>
        <translation>Choose the file of the</translation>
    </message>
</context>
<context>
    <name>Setup</name>
    <message>
        <source>名前が入力されていません。</source>
        <translation>No name has been entered.</translation>
    </message>
    <message>
        <source>「.」で始まる名前は隠しファイルになります。</source>
        <translation>A name that begins with &quot;.&quot; makes a hidden file.</translation>
    </message>
    <message>
        <source>「/」「\」はフォルダーの区切りなので、名前には使えません。</source>
        <translation>&quot;/&quot; and &quot;\&quot; separate folders, so a name cannot contain them.</translation>
    </message>
    <message>
        <source>改行やタブなどの制御文字は、名前には使えません。</source>
        <translation>A name cannot contain control characters such as line breaks or tabs.</translation>
    </message>
    <message>
        <source>長すぎます: 入力は %1 文字、UTF-8 で %2 バイトです。</source>
        <translation>Too long: the entry has %1 characters, %2 bytes in UTF-8.</translation>
    </message>
    <message>
        <source>%1
「%2」: %3
（入力: %4）</source>
        <translation>%1
&quot;%2&quot;: %3
(entered: %4)</translation>
    </message>
    <message>
        <source>スレッド数</source>
        <translation>Threads</translation>
    </message>
    <message>
        <source>1 から 4096 の整数（空欄: CPU の数）</source>
        <translation>a whole number from 1 to 4096 (blank: the number of CPUs)</translation>
    </message>
    <message>
        <source>乱数の種</source>
        <translation>Seed</translation>
    </message>
    <message>
        <source>0 から 4095 の整数（空欄: 0）</source>
        <translation>a whole number from 0 to 4095 (blank: 0)</translation>
    </message>
    <message>
        <source>目標不確かさ</source>
        <translation>Target uncertainty</translation>
    </message>
    <message>
        <source>0 % より大きく 100 % 以下の値（空欄: なし）</source>
        <translation>a value above 0 % and at most 100 % (blank: none)</translation>
    </message>
    <message>
        <source>焦点 - 回転中心間距離</source>
        <translation>Focus to rotation centre</translation>
    </message>
    <message>
        <source>回転方向</source>
        <translation>Rotation</translation>
    </message>
    <message>
        <source>体軸方向</source>
        <translation>Body axis</translation>
    </message>
    <message>
        <source>直径</source>
        <translation>Diameter</translation>
    </message>
    <message>
        <source>ヒストリー数</source>
        <translation>Histories</translation>
    </message>
    <message>
        <source>結果保存ファイル名</source>
        <translation>Result file name</translation>
    </message>
    <message>
        <source>スペクトルファイル</source>
        <translation>Spectrum file</translation>
    </message>
    <message>
        <source>ファントムの半径 %1 cm より大きく %2 cm 以下の値</source>
        <translation>a value above the phantom&apos;s radius %1 cm and at most %2 cm</translation>
    </message>
    <message>
        <source>%1 cm 以上 %2 cm 以下の値</source>
        <translation>a value from %1 cm to %2 cm</translation>
    </message>
    <message>
        <source>1 以上で、どのエネルギービンも %1 ヒストリー以下になる値</source>
        <translation>a value of 1 or more that gives no energy bin more than %1 histories</translation>
    </message>
    <message>
        <source>半角英数字なら %1 文字、漢字・かなは %2 文字まで（UTF-8 で %1 バイトまで）の、「.」で始まらず「/」「\」や制御文字を含まない名前</source>
        <translation>a name of up to %1 ASCII letters and digits, or %2 kanji or kana (up to %1 bytes in UTF-8), that does not begin with &quot;.&quot; and contains no &quot;/&quot;, &quot;\&quot; or control characters</translation>
    </message>
    <message>
        <source>計算エンジンが受け付けるスペクトルファイル</source>
        <translation>a spectrum file the engine accepts</translation>
    </message>
    <message>
        <source>結果ファイル「%1」はすでにあります。
新しい計算の結果で置き換えますか？</source>
        <translation>The result file &quot;%1&quot; already exists.
Replace it with the result of the new run?</translation>
    </message>
    <message>
        <source>%1

計算エンジンは自分のウィンドウ「%2」で Enter キーを待っています。
Enter キーを押すと計算が始まります。</source>
        <translation>%1

The engine is waiting for the Enter key in its window &quot;%2&quot;.
Press Enter there to start the run.</translation>
    </message>
    <message>
        <source>スペクトルファイルを読み込めません</source>
        <translation>The spectrum file cannot be read</translation>
    </message>
    <message>
        <source>ファイルが選択されていません</source>
        <translation>No file is selected</translation>
    </message>
    <message>
        <source>*** 入力に誤りがあります ***</source>
        <translation>*** An entry is wrong ***</translation>
    </message>
    <message>
        <source>*** 計算終了までしばらくお待ちください。 ***</source>
        <translation>*** Please wait until the run has finished. ***</translation>
    </message>
    <message>
        <source>計算エンジン Halvrun1 を起動できません。
Halvrun1 と端末 (x-terminal-emulator または xterm) が見つかりません。
実行条件ファイル joken.dat は書き込まれています。</source>
        <translation>The engine Halvrun1 cannot be started.
Halvrun1 and a terminal (x-terminal-emulator or xterm) were not found.
The run conditions file joken.dat has been written.</translation>
    </message>
    <message>
        <source>実行条件ファイル joken.dat を書き込めません。</source>
        <translation>The run conditions file joken.dat cannot be written.</translation>
    </message>
    <message>
        <source>円柱形 %1</source>
        <translation>Cylinder of %1</translation>
    </message>
    <message>
        <source>規格ファントム %1 の %2 cm（ほかの直径は default で）</source>
        <translation>%2 cm, the diameter of the standard phantom %1 (other diameters with default)</translation>
    </message>
    <message>
        <source>長さ</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>規格ファントム %1 の %2 cm（ほかの長さは default で）</source>
        <translation>%2 cm, the length of the standard phantom %1 (other lengths with default)</translation>
    </message>
    <message>
        <source>%1 cm 以上 %2 cm 以下の値（空欄: %3 cm）</source>
        <translation>a value from %1 cm to %2 cm (blank: %3 cm)</translation>
    </message>
    <message>
        <source>このフォルダにスペクトルファイル (*.csv) がありません。サンプルは %1 にあります（kelvane --prepare で ~/Kelvane にコピーされます）。「スペクトル作成…」でも作成できます。</source>
        <translation>This folder has no spectrum file (*.csv). Samples are in %1 (kelvane --prepare copies them into ~/Kelvane). &quot;Make a spectrum…&quot; makes one as well.</translation>
    </message>
</context>
<context>
    <name>SpectrumDialog</name>
    <message>
        <source>スペクトル作成</source>
        <translation>Make a spectrum</translation>
    </message>
    <message>
        <source>アルミニウム付加フィルタ (mm)</source>
        <translation>Added aluminium filter (mm)</translation>
    </message>
    <message>
        <source>中心線の第 1 半価層 (mm Al) から求める</source>
        <translation>From the first half-value layer of the central ray (mm Al)</translation>
    </message>
    <message>
        <source>体幹用 (body)</source>
        <translation>Body (body)</translation>
    </message>
    <message>
        <source>頭部用 (head)</source>
        <translation>Head (head)</translation>
    </message>
    <message>
        <source>なし (flat)</source>
        <translation>None (flat)</translation>
    </message>
    <message>
        <source>空欄: s&lt;kV&gt;_&lt;ボウタイ&gt;</source>
        <translation>Blank: s&lt;kV&gt;_&lt;bowtie&gt;</translation>
    </message>
    <message>
        <source>タングステン陽極管の X 線スペクトル (TASMIP) を作り、作業フォルダーに
保存して選択します。</source>
        <translation>Makes the X-ray spectrum of a tungsten-anode tube (TASMIP), saves it in the
working folder and selects it.</translation>
    </message>
    <message>
        <source>管電圧 (kV, 30–140)</source>
        <translation>Tube voltage (kV, 30–140)</translation>
    </message>
    <message>
        <source>銅付加フィルタ (mm)</source>
        <translation>Added copper filter (mm)</translation>
    </message>
    <message>
        <source>ボウタイフィルタ</source>
        <translation>Bowtie filter</translation>
    </message>
    <message>
        <source>ファイル名 (.csv)</source>
        <translation>File name (.csv)</translation>
    </message>
    <message>
        <source>作成</source>
        <translation>Make</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>スペクトル生成プログラムなしでビルドされています</source>
        <translation>Built without the spectrum generator</translation>
    </message>
    <message>
        <source>管電圧</source>
        <translation>Tube voltage</translation>
    </message>
    <message>
        <source>30 kV 以上 140 kV 以下の値</source>
        <translation>a value from 30 kV to 140 kV</translation>
    </message>
    <message>
        <source>半価層</source>
        <translation>Half-value layer</translation>
    </message>
    <message>
        <source>0 mm Al より大きい値</source>
        <translation>a value above 0 mm Al</translation>
    </message>
    <message>
        <source>アルミニウム付加フィルタ</source>
        <translation>Added aluminium filter</translation>
    </message>
    <message>
        <source>0 mm 以上 100 mm 以下の値</source>
        <translation>a value from 0 mm to 100 mm</translation>
    </message>
    <message>
        <source>銅付加フィルタ</source>
        <translation>Added copper filter</translation>
    </message>
    <message>
        <source>0 mm 以上 10 mm 以下の値</source>
        <translation>a value from 0 mm to 10 mm</translation>
    </message>
    <message>
        <source>body, head または flat</source>
        <translation>body, head or flat</translation>
    </message>
    <message>
        <source>ファイル名</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>「.」で始まらず「/」「\」や制御文字を含まない、拡張子 .csv の前が %1 バイトまでの名前（結果の名前になります）</source>
        <translation>a name that does not begin with &quot;.&quot; and contains no &quot;/&quot;, &quot;\&quot; or control characters, of up to %1 bytes before the extension .csv (it becomes the result&apos;s name)</translation>
    </message>
    <message>
        <source>スペクトルファイル「%1」はすでにあります。
新しいスペクトルで置き換えますか？</source>
        <translation>The spectrum file &quot;%1&quot; already exists.
Replace it with the new spectrum?</translation>
    </message>
    <message>
        <source>スペクトルファイルを作成できません。</source>
        <translation>The spectrum file cannot be made.</translation>
    </message>
</context>
<context>
    <name>SpectrumPreview</name>
    <message>
        <source>Photon energy in keV</source>
        <translation>Photon energy in keV</translation>
    </message>
    <message>
        <source>Relative</source>
        <translation>Relative</translation>
    </message>
    <message>
        <source>Photon</source>
        <translation>Photon</translation>
    </message>
    <message>
        <source>Fluence</source>
        <translation>Fluence</translation>
    </message>
    <message>
        <source>Direction (distance from center at SAD)</source>
        <translation>Direction (distance from center at SAD)</translation>
    </message>
</context>
<context>
    <name>Start</name>
    <message>
        <source>Ｘ線CT撮影時の被写体内線量分布計算</source>
        <translation>Dose distribution in the patient in X-ray CT</translation>
    </message>
    <message>
        <source>（モンテカルロシミュレーション）</source>
        <translation>(Monte Carlo simulation)</translation>
    </message>
    <message>
        <source>円柱形ファントム</source>
        <translation>Cylindrical phantom</translation>
    </message>
    <message>
        <source>以下のデータが必要です</source>
        <translation>You need the following data</translation>
    </message>
    <message>
        <source>線束内のＸ線スペクトル分布データファイル</source>
        <translation>made with kelvane-spectrum (Make a spectrum…)</translation>
    </message>
    <message>
        <source>２．焦点 - 回転中心間距離</source>
        <translation>2. The focus to rotation centre distance</translation>
    </message>
    <message>
        <source>３．線束の大きさ（回転方向、体軸方向）</source>
        <translation>3. The beam size (rotation, body axis)</translation>
    </message>
    <message>
        <source>（ノンヘリカル・コーンビーム CT を想定）</source>
        <translation>(non-helical cone-beam CT)</translation>
    </message>
    <message>
        <source>新規計算</source>
        <translation>New run</translation>
    </message>
    <message>
        <source>結果検索</source>
        <translation>Results</translation>
    </message>
    <message>
        <source> bye bye </source>
        <translation> bye bye </translation>
    </message>
    <message>
        <source>１．kelvane-spectrum（スペクトル作成…）で作成した</source>
        <translation>1. The X-ray spectrum file of the beam,</translation>
    </message>
</context>
<context>
    <name>Viewer</name>
    <message>
        <source>読めないファイルです</source>
        <translation>This file cannot be read</translation>
    </message>
    <message>
        <source>結果ファイルを読み込めません。表示は変わりません。</source>
        <translation>The result file cannot be read. The display is unchanged.</translation>
    </message>
    <message>
        <source>不確かさのファイルがこの結果のものではないため、線量を不確かさなしで表示します。</source>
        <translation>The uncertainty file does not belong to this result, so the dose is shown without its uncertainty.</translation>
    </message>
    <message>
        <source>このフォルダーには前のレポートがあります:
%1
前のレポートを消して、表示中の結果のレポートで置き換えますか？</source>
        <translation>This folder holds an earlier report:
%1
Delete the earlier report and replace it with the report of the shown result?</translation>
    </message>
    <message>
        <source>表示中の結果 %1 のレポートを書き出しました:</source>
        <translation>The report of the shown result %1 has been written:</translation>
    </message>
    <message>
        <source>レポートを書き出せません。</source>
        <translation>The report cannot be written.</translation>
    </message>
    <message>
        <source>表示中の結果のレポートはまだありません。
%1
「レポート出力」で書き出してから開いてください。</source>
        <translation>The shown result has no report yet.
%1
Write it with &quot;Export report&quot; first, then open it.</translation>
    </message>
    <message>
        <source>表示中の結果のレポートはまだありません:
%1
レポートを書き出して、その PDF を開きますか？</source>
        <translation>The shown result has no report yet:
%1
Write the report and open its PDF?</translation>
    </message>
    <message>
        <source>PDF を開けません。PDF を開くアプリケーションが見つかりません:</source>
        <translation>The PDF cannot be opened. No application that opens PDF files was found:</translation>
    </message>
    <message>
        <source>統合した結果の名前 (NAME.dose の NAME、25 バイトまで):</source>
        <translation>Name of the merged result (NAME of NAME.dose, up to 25 bytes):</translation>
    </message>
    <message>
        <source>この名前は結果の名前に使えません。空でなく、「.」で始まらず、「/」「\」や制御文字を含まない 25 バイトまでの名前にしてください:</source>
        <translation>This name cannot be used for a result. Enter a name of up to 25 bytes that is not empty, does not begin with &quot;.&quot; and contains no &quot;/&quot;, &quot;\&quot; or control characters:</translation>
    </message>
    <message>
        <source>統合する結果の一つと同じ名前です。別の名前にしてください:</source>
        <translation>This is the name of one of the results being merged. Enter another name:</translation>
    </message>
    <message>
        <source>この名前の結果はもうあります:
%1
その結果 (と .unc, .sums) を、統合した結果で置き換えますか？</source>
        <translation>A result of this name already exists:
%1
Replace it (and its .unc, .sums) with the merged result?</translation>
    </message>
    <message>
        <source>選んだ結果を統合できません。何も書き出していません。</source>
        <translation>The selected results cannot be merged. Nothing has been written.</translation>
    </message>
    <message>
        <source>%1 (と .unc, .sums) を書き出しました: %2 runs, %3 histories; 1 sigma of the total dose in the target region %4 %</source>
        <translation>%1 (with .unc, .sums) has been written: %2 runs, %3 histories; 1 sigma of the total dose in the target region %4 %</translation>
    </message>
    <message>
        <source>Spectrum data</source>
        <translation>Spectrum data</translation>
    </message>
    <message>
        <source>SAD =</source>
        <translation>SAD =</translation>
    </message>
    <message>
        <source>Field size at SAD</source>
        <translation>Field size at SAD</translation>
    </message>
    <message>
        <source>Phantom size</source>
        <translation>Phantom size</translation>
    </message>
    <message>
        <source>History =</source>
        <translation>History =</translation>
    </message>
    <message>
        <source>Dose (%)</source>
        <translation>Dose (%)</translation>
    </message>
    <message>
        <source>r (mm)</source>
        <translation>r (mm)</translation>
    </message>
    <message>
        <source>Radius (mm)</source>
        <translation>Radius (mm)</translation>
    </message>
    <message>
        <source>Dose (%) – r (mm)</source>
        <translation>Dose (%) – r (mm)</translation>
    </message>
    <message>
        <source>Primary</source>
        <translation>Primary</translation>
    </message>
    <message>
        <source>Scattered</source>
        <translation>Scattered</translation>
    </message>
    <message>
        <source>Total</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>%1 の吸収線量</source>
        <translation>Absorbed dose in %1</translation>
    </message>
</context>
</TS>
