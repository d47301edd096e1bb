# One line per fuzz target: qel_add_fuzzer(<name> LIBS <libraries>)
