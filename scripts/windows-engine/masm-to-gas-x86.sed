# The forms of 32-bit MASM (Zend/asm/*_i386_ms_pe_masm.asm), taken off
# before masm-to-gas.sed: the processor and model lines, declarations and
# the segment register's assumptions say nothing GNU as needs. With
# ".model flat, c" a public name takes an underscore, as C's do on x86.
s/;.*$//
/^[[:space:]]*\.386[[:space:]]*$/d
/^[[:space:]]*\.XMM[[:space:]]*$/d
/^[[:space:]]*\.model[[:space:]]/d
/^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]\+PROTO\b/d
/^[[:space:]]*assume[[:space:]]/d
s/^\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]\+PROC\b.*$/.globl _\1\n_\1:/
/^[A-Za-z_][A-Za-z0-9_]*[[:space:]]\+ENDP[[:space:]]*$/d
# MASM takes a label's name as its address; GNU as as what is stored there.
s/^\([[:space:]]*mov[[:space:]]\+[a-z]\+,[[:space:]]*\)\(trampoline\|finish\)[[:space:]]*$/\1offset \2/
s/^\([[:space:]]*call[[:space:]]\+\)_exit\b/\1__exit/
