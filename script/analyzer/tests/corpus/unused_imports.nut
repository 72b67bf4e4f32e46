from "m" import a, b
import "n" as nn
import "kept" as kept
print(b, kept)
