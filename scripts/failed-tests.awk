# From a `ctest --output-on-failure` log, the failed tests alone: each one's
# result line and output, and the reason printed before a test that did not
# run (a missing executable, a failed fixture). The other tests' Start and
# Passed lines are left out; the log's closing summary too (shown apart).
/^ +Start +[0-9]+: / { on = 0; pending = ""; next }
/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
  on = /\*\*\*/ && !/\*\*\*Skipped/
  if (on) printf "%s%s\n", pending, $0
  pending = ""
  next
}
/tests passed, / { exit }
on { print; next }
{ pending = pending $0 "\n" }
