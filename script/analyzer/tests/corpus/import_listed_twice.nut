from "m1" import x
from "m2" import x
from "m3" import y, z
print(x, y, z)
