# mvmix-fit on bad tables and bad command lines: a message naming the problem on standard error,
# nothing on standard output, and the documented exit status (1 table, 2 command line, 3 fit).
source "$(dirname "$0")/fit_harness.sh"

# check_error NAME STATUS MESSAGE ARGS...: the run ends with STATUS, standard error holds
# "mvmix-fit: " and MESSAGE, standard output is empty.
check_error() {
  local name=$1 status=$2 message=$3
  shift 3
  run_fit "$@"
  expect_status "$name" "$status"
  contains "$name" err.txt "mvmix-fit: "
  contains "$name" err.txt "$message"
  [ ! -s out.txt ] || fail "$name: something was printed on standard output: $(head -c 200 out.txt)"
}

# Tables: name | content (printf %b) | expected message. Run with -g 1 unless the case says otherwise.
while IFS='|' read -r name content message; do
  [ -n "$name" ] || continue
  printf '%b' "$content" >table.csv
  check_error "table: $name" 1 "$message" -g 1 table.csv
done <<'CASES'
empty file||'table.csv' is empty: a header row is needed
blank lines only|\n  \n\r\n|'table.csv' is empty
header only|a,b\n|'table.csv' has a header but no data rows
text in a numeric column|a,b\n1,2\n3,x\n4,5\n|line 3, column 'b': 'x' is not a number
empty field|a,b\n,2\n3,4\n|line 2, column 'a': an empty field is not a number
NaN text|a,b\n1,2\n3,NaN\n|line 3, column 'b': 'NaN' is not a number
infinity text|a,b\n1,inf\n3,4\n|line 2, column 'b': 'inf' is not a number
hexadecimal|a,b\n1,0x10\n3,4\n|line 2, column 'b': '0x10' is not a number
number too large|a,b\n1,2\n3,1e400\n|line 3, column 'b': '1e400' is too large for a number
negative number too large|a,b\n-1e999,2\n3,4\n|line 2, column 'a': '-1e999' is too large
NUL byte|a,b\n1,2\0\n3,4\n|line 2, column 'b': '2?' is not a number
short row|a,b,c\n1,2,3\n4,5\n|line 3: 2 fields, but the header has 3
long row|a,b\n1,2\n4,5,6\n|line 3: 3 fields, but the header has 2
row after a quoted line end|k,b\n"x\ny",1\n2,3,4\n|line 4: 3 fields, but the header has 2
blank lines count|a,b\n\n1,2\n\n3\n|line 5: 1 field, but the header has 2
unterminated quote|a,b\n1,2\n"3,4\n|line 3: a quoted field is not closed
text after a closing quote|a,b\n1,"2"x\n|line 2: unexpected text after a closing quote
no numeric column|a,b\nx,y\nz,w\n|'table.csv' has no numeric column to fit
long bad field quoted short|a,b\n1,2\n3,abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij\n|line 3, column 'b': 'abcdefghijabcdefghijabcdefghijabcdefghij'... is not a number
long bad field of UTF-8 cut between characters|a,b\n1,2\n3,\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\n|line 3, column 'b': 'éééééééééééééééééééééééééééééééééééééééé'... is not a number
CASES

printf 'a,b\n1,2\n3,4\n' >two_rows.csv
check_error "fewer rows than components" 1 "'two_rows.csv' has 2 rows, fewer than the 3 components asked for" -g 3 two_rows.csv
check_error "missing file" 1 "cannot open 'no_such_file.csv'" no_such_file.csv
mkdir a_directory
check_error "a directory" 1 "cannot read 'a_directory'" a_directory
check_error "unknown column" 1 "--columns: the table has no column 'petals'" --columns petals
check_error "column number out of range" 1 "--columns: the table has no column '6'" --columns 1,6
check_error "a column twice" 1 "--columns names column 'Sepal.Length' twice" --columns 1,Sepal.Length
check_error "class column fitted" 1 "column 'Species' cannot be both fitted and the class column" \
  --class Species --columns Species,1
check_error "plot of one variable" 1 "--plot needs at least two fitted variables" --columns 1 --plot p.svg
check_error "plot variable out of range" 1 "--plot-vars: '5' is not a fitted variable" --plot p.svg --plot-vars 1,5
check_error "messages file not writable" 1 "cannot write the messages file 'no/such/dir/m.txt'" \
  --messages no/such/dir/m.txt
check_error "plot file not writable" 1 "cannot write the plot 'no/such/dir/p.svg'" --plot no/such/dir/p.svg
[ ! -e p.svg ] || fail "a failed run left p.svg behind"
check_error "output file not writable" 1 "cannot write the output file 'no/such/dir/o.csv'" \
  --output no/such/dir/o.csv
check_error "JSON file not writable" 1 "cannot write the JSON file 'no/such/dir/s.json'" \
  --json no/such/dir/s.json
check_error "prediction file not writable" 1 "cannot write the prediction file 'no/such/dir/n.csv'" \
  --predict "$SOURCE_DIR/data/iris.csv" --predict-output no/such/dir/n.csv
cp "$SOURCE_DIR/data/faithful.csv" .
check_error "new rows lack a fitted column" 1 "--predict: 'faithful.csv' has no column 'Sepal.Length'" \
  --predict faithful.csv --predict-output n.csv
[ ! -e n.csv ] || fail "a failed run left n.csv behind"

# Weights and known components: bad values name the line and the column.
printf 'x,y,w,k\n1,2,1,1\n2,1,0.5,\n3,5,2,2\n4,3,1,-1\n5,8,1,2\n2,2,1,1\n' >roles.csv
sed 's/^2,1,0.5,/2,1,-0.5,/' roles.csv >negative_weight.csv
sed 's/^2,1,0.5,$/2,1,0.5,0/' roles.csv >known_zero.csv
sed 's/^2,1,0.5,$/2,1,0.5,x/' roles.csv >known_text.csv
awk -F, 'NR == 1 { print; next } { $3 = 0; print }' OFS=, roles.csv >zero_weights.csv
check_error "negative weight" 1 "line 3, column 'w': a weight must be at least 0, not '-0.5'" \
  -g 2 --weights w --known k negative_weight.csv
check_error "weights adding up to 0" 1 "the weights of column 'w' must add up to a positive finite number" \
  -g 2 --weights w --known k zero_weights.csv
check_error "known component 0" 1 "line 3, column 'k': '0' is not a component" -g 2 --known k known_zero.csv
check_error "known component text" 1 "line 3, column 'k': 'x' is not a component" -g 2 --known k known_text.csv
check_error "known component above g" 1 "line 4, column 'k': component 2, but the fit has 1 component" \
  -g 1 --known k roles.csv
check_error "known component above the smallest g" 1 "component 2, but the fit has 1 component" \
  -g 1:3 --known k roles.csv
check_error "weights column fitted" 1 "column 'w' cannot be both fitted and the weights column" \
  --weights w --columns x,w roles.csv
check_error "weights and known the same column" 1 "column 'w' cannot be both the known column and another one" \
  --weights w --known w roles.csv
check_error "unknown weights column" 1 "--weights: the table has no column 'v'" --weights v roles.csv

# Command lines: name | arguments (separated by blanks) | expected message; all exit with 2.
while IFS='|' read -r name args message; do
  [ -n "$name" ] || continue
  read -r -a argv <<<"$args"
  check_error "option: $name" 2 "$message" "${argv[@]}"
done <<'CASES'
no components|-g 0|-g needs a whole number from 1 to 1000, not '0'
components not a number|-g 2x|-g needs a whole number from 1 to 1000, not '2x'
components attached|-g-1|-g needs a whole number from 1 to 1000, not '-1'
components with =|--components=1.5|--components needs a whole number from 1 to 1000, not '1.5'
structure 0|--ncov 0|--ncov needs a whole number from 1 to 4, not '0'
structure 5|--ncov 5|--ncov needs a whole number from 1 to 4, not '5'
no starts|--starts 0|--starts needs a whole number from 1 to 100000, not '0'
seed too small|--seed -2147483649|--seed needs a whole number from -2147483648 to 2147483647, not '-2147483649'
seed too large|--seed 2147483648|--seed needs a whole number from -2147483648 to 2147483647, not '2147483648'
seed text|--seed one|--seed needs a whole number from -2147483648 to 2147483647, not 'one'
range of components backwards|-g 3:2|-g needs a whole number from 1 to 1000, not '3:2'
range of components from 0|-g 0:4|-g needs a whole number from 1 to 1000, not '0:4'
components twice|-g 1:3,2|-g names 2 twice in '1:3,2'
empty item of components|-g 2,|-g needs a whole number from 1 to 1000, not ''
structure list with 5|--ncov 1,5|--ncov needs a whole number from 1 to 4, not '5'
no threads|--threads 0|--threads needs a whole number from 1 to 256, not '0'
start iterations 0|--start-iter 0|--start-iter needs a whole number from 1 to 1000, not '0'
start rows 0|--start-rows 0|--start-rows needs a whole number from 1 to 2147483647, not '0'
start tolerance 1|--start-tol 1|--start-tol needs a number between 0 and 1, not '1'
negative floor|--reg -1e-6|--reg needs a number of at least 0, not '-1e-6'
unknown coordinates|--coordinates raw|--coordinates needs 'data' or 'standardised', not 'raw'
predict without output|--predict new.csv|--predict needs --predict-output FILE.csv
output without predict|--predict-output out.csv|--predict-output needs --predict NEW.csv
tolerance 0|--tol 0|--tol needs a number between 0 and 1, not '0'
tolerance 1|--tol 1|--tol needs a number between 0 and 1, not '1'
tolerance text|--tol tight|--tol needs a number, not 'tight'
tolerance infinite|--tol inf|--tol needs a number, not 'inf'
tolerance NaN|--tol nan|--tol needs a number, not 'nan'
iterations 0|--max-iter 0|--max-iter needs a whole number from 1 to 100000, not '0'
iterations above the limit|--max-iter 100001|--max-iter needs a whole number from 1 to 100000, not '100001'
dof 0|--t 0|--t needs degrees of freedom above 0, not '0'
dof negative|--t -3|--t needs degrees of freedom above 0, not '-3'
dof NaN|--t nan|--t needs a number, not 'nan'
one plot variable|--plot-vars 1|--plot-vars needs 2 comma-separated items, not '1'
three plot variables|--plot-vars 1,2,3|--plot-vars needs 2 comma-separated items
same plot variable|--plot-vars 2,2|--plot-vars needs two different variables
empty column item|--columns 1,,2|--columns has an empty item in '1,,2'
unknown option|--bogus|unknown option '--bogus' (see --help)
unknown short option|-x|unknown option '-x' (see --help)
missing value|--starts|--starts needs a value (see --help)
two input files|a.csv b.csv|more than one input file given ('a.csv' and 'b.csv')
CASES

# Columns the library refuses before any start: a constant column and a copy of another column.
printf 'a,b\n' >constant.csv
for i in 1 2 3 4 5 6 7 8; do printf '1,%d\n' "$i" >>constant.csv; done
check_error "constant column" 1 "column 'a' is constant: it cannot be fitted" -g 2 constant.csv
printf 'a,b,c\n' >duplicate.csv
for i in 1 2 3 4 5 6 7 8; do printf '%d,%d,%d\n' "$i" $((i * i)) $((i * i)) >>duplicate.csv; done
check_error "duplicated column" 1 "column 'c' equals column 'b': drop one of them" -g 2 duplicate.csv

# A table on which every start fails: rows on a line give singular covariance matrices.
printf 'a,b\n' >line.csv
for i in 1 2 3 4 5 6 7 8; do printf '%d,%d\n' "$i" $((2 * i + 1)) >>line.csv; done
check_error "every start fails" 3 "none of the 5 random starts gave a fit" -g 2 --starts 5 line.csv

# --help succeeds and names every option.
run_fit --help
expect_status "--help" 0
for option in --components --ncov --t --weights --known --starts --start-iter --start-tol \
    --start-rows --seed --tol --max-iter --coordinates --reg --threads --columns --class --output \
    --json --predict --predict-output --messages --plot --plot-vars --save --model --sep --no-progress --help; do
  contains "--help" out.txt "$option"
done

finish
