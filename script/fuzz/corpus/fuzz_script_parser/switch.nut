#allow-switch-statement
#allow-compiler-internals
switch (v) { case 1: f()
 default: g() }
x = $${ return 1 }
do x--; while (x)
for (local i = 0; i < 2; i++) {}
