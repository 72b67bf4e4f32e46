import "m"
from "n" import a, b as c, *
#relaxed
x = ::y ?? z
