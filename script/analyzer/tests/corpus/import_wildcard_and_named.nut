from "m" import *
from "m" import a
from "k" import *, b
from "w" import *
from "w" import *
from "ok" import c
from "ok" import d
print(a, b, c, d)
