# mvmix-fit --save and --model: a saved model classifies new rows without a fit and without the
# training table, with the posteriors, labels and log densities of the fitting run's --predict to
# the last bit; the model file is read by a strict JSON reader that refuses every malformed or
# unsuitable file with a message naming the place, and never crashes.
source "$(dirname "$0")/fit_harness.sh"

IRIS=$SOURCE_DIR/data/iris.csv
FAITHFUL=$SOURCE_DIR/data/faithful.csv
# New rows in another column order, with an extra column, and a row far from every component.
"$PYTHON" - "$IRIS" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
with open("new_iris.csv", "w") as f:
    f.write("id,Petal.Width,Sepal.Length,Petal.Length,Sepal.Width\n")
    for i, r in enumerate(rows[1::7]):
        f.write("%d,%s,%s,%s,%s\n" % (i, r[3], r[0], r[2], r[1]))
    f.write("99,9.5,0.1,30,-4\n")
PY

# save_and_load NAME FITARGS...: fits with --save and --predict, then predicts from the saved
# model alone (with the training table moved away); the prediction files must be equal byte for
# byte, and the training rows predicted from the model must give the fit's own posteriors.
save_and_load() {
  local name=$1 train=$2 new=$3
  shift 3
  cp "$train" train.csv
  run_fit "$@" --save model.json --output fit_rows.csv --predict "$new" --predict-output in_run.csv train.csv
  expect_status "$name: fit" 0
  mv train.csv train.away
  run_fit --model model.json --predict "$new" --predict-output from_model.csv --threads 1
  expect_status "$name: --model" 0
  cmp -s in_run.csv from_model.csv || fail "$name: the saved model's prediction differs from the run's: $(diff in_run.csv from_model.csv | head -4)"
  [ ! -e train.csv ] || fail "$name: the training table came back"
  contains "$name: --model" out.txt "New rows of '$new': "
  run_fit --model model.json --predict train.away --predict-output again.csv
  expect_status "$name: the training rows" 0
  # Without weights and known labels the fit's posteriors are those of its parameters evaluated
  # as the prediction evaluates them: the same doubles.
  "$PYTHON" - fit_rows.csv again.csv <<'PY' || fail "$name: the training rows predicted from the saved model differ from the fit"
import csv, sys
fit = list(csv.reader(open(sys.argv[1])))[1:]
pred = list(csv.reader(open(sys.argv[2])))[1:]
bad = [i + 1 for i, (a, b) in enumerate(zip(fit, pred)) if a[1] != b[1] or a[2:] != b[3:]]
if len(fit) != len(pred) or bad:
    print("rows %r of %d (%d predicted)" % (bad[:5], len(fit), len(pred)))
    sys.exit(1)
PY
  rm -f train.away
}

save_and_load "iris g = 3" "$IRIS" new_iris.csv -g 3
save_and_load "iris t components in data units" "$IRIS" new_iris.csv -g 2 --t 4.5 --coordinates data --ncov diag
save_and_load "iris, a diagonal grid" "$IRIS" new_iris.csv -g 1:4 --ncov tied_diag,VVI --starts 5
save_and_load "faithful, shared matrix" "$FAITHFUL" "$FAITHFUL" -g 2 --ncov 1 --threads 3

# The model file holds what a model needs, and the names of awkward columns come back exactly.
"$PYTHON" - model.json <<'PY' || fail "the model file"
import json, sys
m = json.load(open(sys.argv[1]))
want = {"format": "mvmix-fit model", "format_version": 1, "g": 2, "ncov": 1, "structure": "tied",
        "coordinates": "standardised", "distribution": "normal", "dof": None, "p": 2,
        "variables": ["eruptions", "waiting"]}
bad = ["%s: %r, want %r" % (k, m.get(k), v) for k, v in want.items() if m.get(k) != v]
if not isinstance(m.get("program_version"), str) or not m["program_version"]:
    bad.append("program_version %r" % m.get("program_version"))
if bad:
    print("; ".join(bad))
    sys.exit(1)
PY
printf '"a\tb","c""d",e\\f,kind\n' >awkward.csv
awk -F, 'NR > 1 { print $1 "," $2 "," $3 "," $5 }' "$IRIS" >>awkward.csv
run_fit -g 2 --save awkward.json --predict awkward.csv --predict-output awkward_run.csv awkward.csv
expect_status "awkward names: fit" 0
run_fit --model awkward.json --predict awkward.csv --predict-output awkward_model.csv
expect_status "awkward names: --model" 0
cmp -s awkward_run.csv awkward_model.csv || fail "awkward names: the predictions differ"
printf 'a,\377b\n1,2\n2,1\n3,5\n4,4\n' >latin1.csv
run_fit -g 1 --save latin1.json latin1.csv
expect_status "a name that is not UTF-8" 1
contains "a name that is not UTF-8" err.txt "--save: the column name '?b' is not valid UTF-8"
[ ! -e latin1.json ] || fail "a name that is not UTF-8: a model file was written"

# The command line of --model: only the new rows, their separator and the threads may be chosen.
while IFS='|' read -r name args message; do
  [ -n "$name" ] || continue
  read -r -a argv <<<"$args"
  run_fit "${argv[@]}"
  expect_status "$name" 2
  contains "$name" err.txt "$message"
  [ ! -s out.txt ] || fail "$name: a report was printed"
done <<'CASES'
model with an input table|--model model.json --predict new_iris.csv --predict-output n.csv train.csv|--model classifies the rows of --predict: it takes no input table ('train.csv')
model without new rows|--model model.json|--model needs --predict NEW.csv and --predict-output FILE.csv
model with components|--model model.json -g 3 --predict new_iris.csv --predict-output n.csv|--components cannot be used with --model
model with a structure|--model model.json --ncov 2 --predict new_iris.csv --predict-output n.csv|--ncov cannot be used with --model
model with a seed|--seed 4 --model model.json --predict new_iris.csv --predict-output n.csv|--seed cannot be used with --model
model with a JSON summary|--model model.json --json s.json --predict new_iris.csv --predict-output n.csv|--json cannot be used with --model
model saved again|--model model.json --save m2.json --predict new_iris.csv --predict-output n.csv|--save cannot be used with --model
save onto the model|--model model.json --predict new_iris.csv --predict-output model.json|--predict-output 'model.json' is the --model file
save onto the input|--save new_iris.csv new_iris.csv|--save 'new_iris.csv' is the input file
CASES
[ ! -e n.csv ] || fail "a refused --model run wrote n.csv"

# New rows without a variable of the model, and a saved model that cannot be inverted.
run_fit --model model.json --predict new_iris.csv --predict-output n.csv
expect_status "new rows without the model's variables" 1
contains "new rows without the model's variables" err.txt "--predict: 'new_iris.csv' has no column 'eruptions'"
"$PYTHON" - model.json singular.json <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
m["components"][1]["covariance"] = [[1.0, 1.0], [1.0, 1.0]]
json.dump(m, open(sys.argv[2], "w"))
PY
run_fit --model singular.json --predict "$FAITHFUL" --predict-output n.csv
expect_status "a singular saved matrix" 3
contains "a singular saved matrix" err.txt "the new rows could not be classified (status 108)"
[ ! -e n.csv ] || fail "a failed --model run wrote n.csv"

# The numbers are read exactly: other spellings of the same doubles (Python's shortest repr, an
# exponent, a subnormal and a negative zero) give the same prediction byte for byte; a mean one
# unit in the last place away gives another.
"$PYTHON" - model.json <<'PY'
import json, math, sys
m = json.load(open(sys.argv[1]))
open("repr.json", "w").write(json.dumps(m))
c = m["components"]
c[0]["mean"][0] = -0.0 if c[0]["mean"][0] == 0 else c[0]["mean"][0]
c[1]["proportion"] = 5e-324
open("tiny.json", "w").write(json.dumps(m))
text = json.dumps(m, indent=2).replace('"proportion": 5e-324', '"proportion": 4.9406564584124654E-324')
open("spelt.json", "w").write(text)
c[0]["mean"][1] = math.nextafter(c[0]["mean"][1], math.inf)
open("ulp.json", "w").write(json.dumps(m))
PY
grep -q '4.9406564584124654E-324' spelt.json || fail "spelt.json lacks the spelt subnormal"
for f in model repr tiny spelt ulp; do
  run_fit --model "$f.json" --predict "$FAITHFUL" --predict-output "$f.csv"
  expect_status "exact numbers: $f" 0
done
cmp -s model.csv repr.csv || fail "exact numbers: the shortest spellings of the saved doubles predict differently"
cmp -s tiny.csv spelt.csv || fail "exact numbers: two spellings of the same doubles predict differently"
if cmp -s tiny.csv ulp.csv; then fail "exact numbers: a mean one unit in the last place away predicts the same"; fi

# Malformed JSON: each is refused with status 1 and a message naming line, column and byte.
# name | content (printf %b) | message
while IFS='|' read -r name content message; do
  [ -n "$name" ] || continue
  printf '%b' "$content" >bad.json
  run_fit --model bad.json --predict "$FAITHFUL" --predict-output n.csv
  expect_status "JSON: $name" 1
  contains "JSON: $name" err.txt "mvmix-fit: --model: 'bad.json'"
  contains "JSON: $name" err.txt "$message"
done <<'CASES'
empty file||'bad.json' is empty
blanks only|  \n\t\n|line 3, column 1 (byte 5): a value is missing
a bare word|model|line 1, column 1 (byte 0): expected a value, found 'm'
an unclosed object|{|line 1, column 2 (byte 1): expected a member name in double quotes, found the end of the text
an unclosed array|[1, 2|line 1, column 6 (byte 5): expected ',' or ']' after an element, found the end of the text
a trailing comma in an array|[1, 2,]|line 1, column 7 (byte 6): expected a value, found ']'
a trailing comma in an object|{"a": 1,}|line 1, column 9 (byte 8): expected a member name in double quotes, found '}'
a member without a value|{"a": }|line 1, column 7 (byte 6): expected a value, found '}'
a member without a colon|{"a" 1}|line 1, column 6 (byte 5): expected ':' after the member name, found '1'
an unquoted name|{a: 1}|line 1, column 2 (byte 1): expected a member name in double quotes, found 'a'
a single-quoted name|{'a': 1}|expected a member name in double quotes, found '''
two values|{} {}|line 1, column 4 (byte 3): text after the end of the JSON value
a comment|{} // saved|text after the end of the JSON value
a leading zero|[01]|line 1, column 2 (byte 1): a number may not start with 0
a bare minus|[-]|a number needs a digit after '-'
a point without digits|[1.]|a number needs a digit after '.'
a point first|[.5]|expected a value, found '.'
an empty exponent|[1e+]|a number needs a digit in its exponent
a plus sign|[+1]|expected a value, found '+'
NaN|[NaN]|expected a value, found 'N'
Infinity|[Infinity]|expected a value, found 'I'
a number too large|[1e999]|the number '1e999' is too large
hexadecimal|[0x10]|line 1, column 3 (byte 2): expected ',' or ']' after an element, found 'x'
true misspelt|[tru]|not a JSON value (expected 'true')
null cut short|{"a": nul|not a JSON value (expected 'null')
an unclosed string|{"abc|line 1, column 2 (byte 1): a string is not closed
a raw tab in a string|{"a\tb": 1}|a control character (byte 0x09) inside a string
a raw line end in a string|{"a\nb": 1}|line 1, column 4 (byte 3): a control character (byte 0x0A) inside a string
an unknown escape|{"a\\x": 1}|an unknown escape \x
a short unicode escape|{"\\u12": 1}|a \u escape needs four hexadecimal digits, found '"'
a lone high surrogate|{"\\ud800": 1}|a \u escape of a high surrogate without its low one
a lone low surrogate|{"\\udc00x": 1}|a \u escape of a lone low surrogate
a byte that is not UTF-8|{"a\xff": 1}|a string holds byte 0xFF, which is not valid UTF-8
an overlong UTF-8 form|{"\xc0\xaf": 1}|which is not valid UTF-8
a UTF-8 surrogate|{"\xed\xa0\x80": 1}|which is not valid UTF-8
a NUL byte|{"a": 1}\0|text after the end of the JSON value
a byte-order mark|\xef\xbb\xbf{}|expected a value, found byte 0xEF
a member named twice|{"g": 2,\n "g": 3}|line 2, column 2 (byte 10): the object names member 'g' twice
nested too deep|[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]|arrays and objects nested more than 64 deep
CASES
# Deep nesting never reaches the stack: a million brackets are refused at the limit.
"$PYTHON" -c 'import sys; sys.stdout.write("[" * 1000000)' >deep.json
run_fit --model deep.json --predict "$FAITHFUL" --predict-output n.csv
expect_status "a million brackets" 1
contains "a million brackets" err.txt "nested more than 64 deep"

# Well-formed JSON that is not a usable model: the member at fault and its place are named.
# name | Python statement changing the model m | message
while IFS='|' read -r name change message; do
  [ -n "$name" ] || continue
  "$PYTHON" - model.json edited.json "$change" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
exec(sys.argv[3])
open(sys.argv[2], "w").write(json.dumps(m, indent=1))
PY
  run_fit --model edited.json --predict "$FAITHFUL" --predict-output n.csv
  expect_status "model: $name" 1
  contains "model: $name" err.txt "mvmix-fit: --model: 'edited.json', line "
  contains "model: $name" err.txt "$message"
done <<'CASES'
an array|m = [m]|a model file holds one JSON object
another kind of file|m["format"] = "something else"|"format" is 'something else', not "mvmix-fit model": this is not a model file
no format|del m["format"]|the member "format" is missing
a later format|m["format_version"] = 2|the model is in format 2; this mvmix-fit reads format 1
a fractional format|m["format_version"] = 1.5|"format_version" must be a whole number from 1 to 1000000, not '1.5'
a failed fit|m["status"] = 101|the saved fit failed (status 101): it has no model to use
no components count|del m["g"]|the member "g" is missing
g as text|m["g"] = "2"|"g" must be a whole number
g of 0|m["g"] = 0|"g" must be a whole number from 1 to 1000, not '0'
g beyond the components|m["g"] = 3|"components" has 2 entries, but the model has 3 (one object per component)
a structure of 17|m["ncov"] = 17|"ncov" must be a whole number from 1 to 16, not '17'
p beyond the names|m["p"] = 3|"variables" has 2 entries, but the model has 3
a name twice|m["variables"][1] = "eruptions"|"variables" names 'eruptions' twice
an empty name|m["variables"][0] = ""|"variables" holds a name that is not a non-empty text
an unknown distribution|m["distribution"] = "cauchy"|"distribution" must be "normal" or "t", not 'cauchy'
t without dof|m["distribution"] = "t"|"dof" of t components must be a number above 0 and at most 300
t with too many dof|m["distribution"] = "t"; m["dof"] = 301|"dof" of t components must be a number above 0 and at most 300
normal with dof|m["dof"] = 4|"dof" of normal components must be null
no dof|del m["dof"]|the member "dof" is missing
unknown coordinates|m["coordinates"] = "raw"|"coordinates" must be "standardised" or "data", not 'raw'
a component that is a number|m["components"][1] = 3|component 2 is not an object
a negative proportion|m["components"][0]["proportion"] = -0.5|component 1: "proportion" must be at least 0
a missing proportion|del m["components"][0]["proportion"]|component 1: the member "proportion" is missing
a null mean|m["components"][1]["mean"][0] = None|component 2: "mean" holds something that is not a number
a short mean|m["components"][1]["mean"].pop()|component 2: "mean" has 1 entries, but the model has 2 (p numbers)
a ragged covariance|m["components"][0]["covariance"][1] = [1.0]|component 1: row 2 of "covariance" must be an array of 2 numbers
a text in the covariance|m["components"][0]["covariance"][0][1] = "0"|component 1: "covariance" holds something that is not a number
CASES

# Fuzz: every prefix of a saved model and the model with single bytes changed at many places is
# either read or refused with status 1 and a message; never a crash, a hang or another status.
cp "$FAITHFUL" faithful.csv
run_fit -g 2 --save small.json faithful.csv
expect_status "the fuzzed model" 0
"$PYTHON" - small.json "$FIT" "$FAITHFUL" <<'PY' || fail "fuzzed model files"
import random, subprocess, sys
text = open(sys.argv[1], "rb").read()
fit, rows = sys.argv[2], sys.argv[3]
r = random.Random(22)
cases = [text[:k] for k in sorted(r.sample(range(len(text)), 150))]
for _ in range(250):
    b = bytearray(text)
    k = r.randrange(len(b))
    b[k] = r.choice(b'{}[],:"\\-+.0123456789eEnul \t\n\x00\x7f\xff')
    cases.append(bytes(b))
bad = []
for k, data in enumerate(cases):
    open("fuzz.json", "wb").write(data)
    p = subprocess.run([fit, "--model", "fuzz.json", "--predict", rows, "--predict-output", "fuzz_out.csv"],
                       capture_output=True, timeout=60)
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode == 0:
        continue
    if p.returncode not in (1, 3) or not err.startswith("mvmix-fit: ") or err.count("\n") != 1:
        bad.append("case %d: status %d, %r" % (k, p.returncode, err[:200]))
if bad:
    print("\n".join(bad[:10]))
    sys.exit(1)
PY

finish
