# mvmix-fit's table options and names: --sep reads tables separated by ';', tabs, '|' or ':' as
# the same table separated by commas; a table read as one column whose header holds another
# separator gets a hint; --plot writes only to a .svg path; the BIC table and --ncov name the
# structures.
source "$(dirname "$0")/fit_harness.sh"

IRIS=$SOURCE_DIR/data/iris.csv
cp "$IRIS" iris.csv
# The iris table with each separator, a quoted field holding the separator, blanks around the
# fields and (for tab) an empty last column of text.
"$PYTHON" - "$IRIS" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
for name, sep in (("semicolon", ";"), ("tab", "\t"), ("bar", "|"), ("colon", ":")):
    with open(name + ".txt", "w") as f:
        for k, r in enumerate(rows):
            r = list(r)
            if k > 0 and k % 10 == 0:
                r[4] = '"' + r[4] + '"'
            f.write(sep.join((" " + v + " ") if sep != " " else v for v in r) + "\n")
# Whitespace: runs of blanks and tabs, blanks at the start and end of lines, a quoted species
# with a blank inside, and a blank line.
with open("blanks.txt", "w") as f:
    for k, r in enumerate(rows):
        if k > 0 and k % 10 == 0:
            r[4] = '"Iris ' + r[4] + '"'
        f.write(("  " if k % 2 else "") + (" \t " if k % 3 else "   ").join(r) + (" \t\n" if k % 4 else "\n"))
        if k == 5:
            f.write(" \t \n")
PY
run_fit -g 2 --starts 5 --output comma_rows.csv --predict iris.csv --predict-output comma_new.csv iris.csv
expect_status "commas" 0
cp out.txt comma.txt
while IFS='|' read -r name file sep; do
  [ -n "$name" ] || continue
  run_fit -g 2 --starts 5 --sep "$sep" --output rows.csv --predict "$file" --predict-output new.csv "$file"
  expect_status "--sep $name" 0
  sed "s/'$file'/'iris.csv'/g" out.txt >renamed.txt
  cmp -s renamed.txt comma.txt || fail "--sep $name: the report differs from the comma table's: $(diff renamed.txt comma.txt | head -4)"
  cmp -s rows.csv comma_rows.csv || fail "--sep $name: the per-row results differ"
  cmp -s new.csv comma_new.csv || fail "--sep $name: the new rows' results differ"
done <<'CASES'
semicolon|semicolon.txt|;
tab written tab|tab.txt|tab
tab written \t|tab.txt|\t
a literal tab|tab.txt|	
CASES
run_fit -g 2 --starts 5 --sep whitespace --output rows.csv blanks.txt
expect_status "--sep whitespace" 0
cmp -s rows.csv comma_rows.csv || fail "--sep whitespace: the per-row results differ"
contains "--sep whitespace" out.txt "Iris setosa"
for sep in '|' ':'; do
  file=$([ "$sep" = "|" ] && echo bar.txt || echo colon.txt)
  run_fit -g 2 --starts 5 --sep "$sep" --output rows.csv "$file"
  expect_status "--sep $sep" 0
  cmp -s rows.csv comma_rows.csv || fail "--sep $sep: the per-row results differ"
done

# A table read as one column: the message says which separator it seems to use.
# name | content (printf %b) | --sep given ("" for none) | message
while IFS='|' read -r name content sep message; do
  [ -n "$name" ] || continue
  printf '%b' "$content" >one.csv
  if [ -n "$sep" ]; then run_fit -g 1 --sep "$sep" one.csv; else run_fit -g 1 one.csv; fi
  expect_status "hint: $name" 1
  contains "hint: $name" err.txt "$message"
done <<'CASES'
semicolons|a;b\n1.5;2\n2.5;3\n||'one.csv' has no numeric column to fit (the table has one column: is it separated by ';'? try --sep ';')
semicolons and decimal commas|a;b\n1,5;2\n2,5;3\n||'one.csv', line 2: 2 fields, but the header has 1 (the table has one column: is it separated by ';'? try --sep ';')
tabs|a\tb\n1\t2\n2\t3\n||(the table has one column: is it separated by tabs? try --sep tab)
commas read with --sep ;|a,b,c\nx 1,2,3\n|;|(the table has one column: is it separated by ','? try --sep ',')
blanks|a b  c\n1 2 3\n2 3 4\n||(the table has one column: is it separated by blanks? try --sep whitespace)
CASES
# No hint for a table of one column without another separator, or of several columns.
printf 'a\nx\ny\n' >one.csv
run_fit -g 1 one.csv
expect_status "one text column" 1
contains "one text column" err.txt "'one.csv' has no numeric column to fit"
lacks "one text column" err.txt "--sep"
printf 'a,b;c\nx,y\nz,w\n' >two.csv
run_fit -g 1 two.csv
lacks "two columns" err.txt "--sep"
# New rows separated otherwise than --sep says.
run_fit -g 2 --starts 5 --predict semicolon.txt --predict-output n.csv iris.csv
expect_status "new rows with semicolons" 1
contains "new rows with semicolons" err.txt "is it separated by ';'? try --sep ';'"

# --sep values, --plot paths and --ncov names on the command line.
while IFS='|' read -r name args message; do
  [ -n "$name" ] || continue
  read -r -a argv <<<"$args"
  run_fit "${argv[@]}"
  expect_status "$name" 2
  contains "$name" err.txt "$message"
  [ ! -s out.txt ] || fail "$name: a report was printed"
done <<'CASES'
a separator of two characters|--sep ;;|--sep needs one of , ; | : or tab (written tab or \t) or whitespace, not ';;'
a letter as separator|--sep x|--sep needs one of , ; | : or tab
a point as separator|--sep .|--sep needs one of , ; | : or tab
a plot in PNG|--plot x.png|--plot writes SVG: give a file name ending in .svg, not 'x.png'
a plot without extension|--plot plot|--plot writes SVG: give a file name ending in .svg, not 'plot'
a plot named .svg.png|--plot a.svg.png|not 'a.svg.png'
a plot named svg|--plot svg|not 'svg'
an unknown structure name|--ncov fulll|--ncov needs a whole number from 1 to 16, not 'fulll'
CASES
[ ! -e x.png ] || fail "a refused --plot left x.png"
for path in p.svg P.SVG q.Svg; do
  run_fit -g 2 --starts 3 --plot "$path"
  expect_status "--plot $path" 0
  head -c 200 "$path" | grep -q "<svg" || fail "--plot $path: no SVG written"
done

# The BIC table heads its columns with the structures' names, and --ncov takes the names of both
# hosts (any case) for the numbers.
run_fit -g 1:2 --ncov 1:4 --starts 5 --json numbers.json
expect_status "--ncov 1:4" 0
contains "BIC table" out.txt "g        1 tied (EEE)        2 full (VVV)   3 tied_diag (EEI)        4 diag (VVI)"
lacks "BIC table" out.txt "structure 1"
contains "chosen structure" out.txt "structure     2 full (VVV): one unrestricted covariance matrix per component"
cp out.txt numbers.txt
run_fit -g 1:2 --ncov TIED,vvv,tied_diag,VVI --starts 5 --json names.json
expect_status "--ncov by names" 0
cmp -s out.txt numbers.txt || fail "--ncov by names: the report differs from --ncov 1:4"
cmp -s names.json numbers.json || fail "--ncov by names: the summary differs from --ncov 1:4"
run_fit -g 2 --ncov EEI,1 --starts 5 --json mixed.json
expect_status "--ncov names and numbers" 0
contains "--ncov names and numbers" mixed.json '"ncov": [3, 1]'

finish
