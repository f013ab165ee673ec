# Zend's fiber switch exists for Windows only as MASM (Zend/asm/*_ms_pe_masm.asm),
# which no assembler of this toolchain takes: llvm-ml refuses
# "PROC ... EXPORT FRAME". The same instructions in GNU as' Intel syntax.
1i\
.intel_syntax noprefix
s/;.*$//
/^[[:space:]]*EXTERN[[:space:]]/d
/^[[:space:]]*END[[:space:]]*$/d
s/^\.code$/.text/
s/^\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]\+PROC.*$/.globl \1\n.def \1; .scl 2; .type 32; .endef\n.seh_proc \1\n\1:/
s/^[A-Za-z_][A-Za-z0-9_]*[[:space:]]\+ENDP[[:space:]]*$/.seh_endproc/
s/^[[:space:]]*\.endprolog[[:space:]]*$/.seh_endprologue/
s/^[[:space:]]*IFNDEF[[:space:]]\+/.ifndef /
s/^[[:space:]]*IFDEF[[:space:]]\+/.ifdef /
s/^[[:space:]]*ELSE[[:space:]]*$/.else/
s/^[[:space:]]*ENDIF[[:space:]]*$/.endif/
# MASM's hexadecimal numbers: 0a0h is 0xa0.
s/\b\([0-9][0-9a-fA-F]*\)h\b/0x\1/g
# A label's address relative to the instruction, as MASM's own object has it:
# an absolute one needs a relocation that the image may not get.
s/^\([[:space:]]*lea[[:space:]]\+[a-z0-9]\+,[[:space:]]*\)\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*$/\1[rip + \2]/
