# Under make -j the objects of one folder compile at once, and the libtool of
# some engines (PHP's own bundled one) prints an error for each compile that
# loses the race to create the folder's .libs. Making the folders first leaves
# no race.
$(shared_objects_talvo): | $(builddir)/module/.libs $(builddir)/service/.libs $(builddir)/simulator/.libs
$(builddir)/module/.libs $(builddir)/service/.libs $(builddir)/simulator/.libs:
	@mkdir -p $@
