/* Built in only by the suite's planted faults: a script function that
 * copies its argument with new[], whose std::bad_alloc would leave the
 * handler into the engine. It builds and links; the suite's check of the
 * objects must find it. */
#include "php_talvo.h"

#include <string.h>

PHP_FUNCTION(talvo_planted_copy)
{
	char *text;
	size_t text_length;

	if (zend_parse_parameters(ZEND_NUM_ARGS(), "s", &text, &text_length) == FAILURE) {
		RETURN_THROWS();
	}
	char *copy = new char[text_length + 1];
	memcpy(copy, text, text_length + 1);
	RETVAL_STRINGL(copy, text_length);
	delete[] copy;
}
