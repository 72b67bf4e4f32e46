local function f(cond) {
  local a = null
  foo.bar()
  let {qa} = a
  local b = null
  let {qb} = b
  foo.bar()
  let {qb2} = b
  a = null
  b = null
  foo.bar()
  let {qa2} = a
  let {qb3} = b
  local c = null
  if (cond) {
    let {qc} = c
    a = null
    foo.bar()
    let {qc2} = c
    let {qa3} = a
    c = null
    cond(qc, qc2, qa3)
  }
  let {qc3} = c
  foo.bar()
  let {qc4} = c
  return [qa, qb, qb2, qa2, qb3, qc, qc2, qa3, qc3, qc4]
}
return f
