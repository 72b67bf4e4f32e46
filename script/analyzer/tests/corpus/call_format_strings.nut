function printf(...) { return vargv }
function compute(...) { return vargv }
function cases(use, a) {
  use(printf("%d %d", a))
  use(printf("%d %%", a))
  use(compute("%d %d", a))
  use("{0}{1}".subst(a))
  use("{1}".subst(a))
  use("{30}".subst(a))
  use("{0}".subst(a))
  use(compute("{name}"))
  use(loc("key", "{name}"))
  use("{name}".subst(a))
  use("a{b}c".split("{b}"))
  use(compute("{value:t=3}"))
  use(compute("{1}"))
}
return cases
