# Splits sanitizer log files into reports and tells the module's from the rest.
#
# A report starts at an AddressSanitizer error, at each "Direct leak" or
# "Indirect leak" block of a leak report, or at an UndefinedBehaviorSanitizer
# "runtime error". It is the module's when any of its lines names talvo.so or
# one of the module's source files (the pattern in the environment variable
# `ours`): a frame of an access, allocation or free stack, or the place of an
# undefined behaviour. Any other report is outside the module: in the
# engine's own code, or in a tool the run starts. A log file with text but no
# report in it counts as one report, "unrecognized", judged the same way.
#
# Log file names are PREFIX.EXE.PID (log_exe_name=1). Prints each of the
# module's reports whole, then one line "verdict module KIND|EXE" or
# "verdict outside KIND|EXE" per report, for the caller to count.

BEGIN { ours = ENVIRON["ours"] }

function flush() {
	if (text == "")
		return
	if (text ~ ours) {
		print "=== sanitizer report in the module (" file ")"
		printf "%s", text
		verdicts[++n] = "module " kind "|" exe
	} else {
		verdicts[++n] = "outside " kind "|" exe
	}
	text = ""
	in_report = 0
}

# A file's text that holds no report it can split.
function end_file() {
	flush()
	if (!seen_text || seen_report)
		return
	text = file_text
	kind = "unrecognized"
	flush()
}

FNR == 1 {
	if (NR > 1)
		end_file()
	seen_text = seen_report = 0
	file_text = ""
	file = FILENAME
	exe = file
	sub(/.*\//, "", exe)
	sub(/^[^.]*\./, "", exe)
	sub(/\.[0-9]+$/, "", exe)
}

/[^ \t=]/ { seen_text = 1; file_text = file_text $0 "\n" }

/LeakSanitizer: detected memory leaks/ { flush(); next }

/ERROR: AddressSanitizer: / || /^(Direct|Indirect) leak of / || / runtime error: / {
	flush()
	seen_report = in_report = 1
	kind = $0
	if (kind ~ /AddressSanitizer: /) {
		sub(/.*AddressSanitizer: /, "", kind)
		sub(/ .*/, "", kind)
	} else if (kind ~ /leak of/) {
		kind = tolower($1) " leak"
	} else {
		sub(/.* runtime error: /, "", kind)
		gsub(/ 0x[0-9a-f]+/, "", kind)
		sub(/[:,(].*/, "", kind)
		kind = "undefined behaviour: " kind
	}
}

in_report { text = text $0 "\n" }

/^SUMMARY: / { flush() }

END {
	end_file()
	for (i = 1; i <= n; i++)
		print "verdict " verdicts[i]
}
