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
negative seed|--seed -1|--seed needs a whole number from 0 to 18446744073709551615, not '-1'
seed too large|--seed 18446744073709551616|--seed needs a whole number
tolerance 0|--tol 0|--tol needs a number between 0 and 1, not '0'
tolerance 1|--tol 1|--tol needs a number between 0 and 1, not '1'
tolerance text|--tol tight|--tol needs a number, not 'tight'
tolerance infinite|--tol inf|--tol needs a number, not 'inf'
tolerance NaN|--tol nan|--tol needs a number, not 'nan'
iterations 0|--max-iter 0|--max-iter needs a whole number from 1 to 1000, not '0'
iterations above the limit|--max-iter 1001|--max-iter needs a whole number from 1 to 1000, not '1001'
dof 0|--t 0|--t needs degrees of freedom above 0 and at most 300, not '0'
dof negative|--t -3|--t needs degrees of freedom above 0 and at most 300, not '-3'
dof above the ceiling|--t 300.5|--t needs degrees of freedom above 0 and at most 300, not '300.5'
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

# A table on which every start fails: identical rows give singular covariance matrices.
printf 'a,b\n' >constant.csv
for i in 1 2 3 4 5 6 7 8; do printf '1,1\n' >>constant.csv; done
check_error "every start fails" 3 "none of the 30 random starts gave a fit" -g 2 constant.csv

# --help succeeds and names every option.
run_fit --help
expect_status "--help" 0
for option in --components --ncov --starts --seed --tol --max-iter --t --columns --class \
    --messages --plot --plot-vars --help; do
  contains "--help" out.txt "$option"
done

finish
