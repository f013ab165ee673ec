/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: b86476f00d6ba93cfda2c692f034dc0df3b545f1 */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_talvo_start_service, 0, 1, MAY_BE_STRING|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, display_name, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, verbose, _IS_BOOL, 0, "true")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_talvo_service_status, 0, 1, MAY_BE_ARRAY|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, display_name, IS_STRING, 0)
ZEND_END_ARG_INFO()

#define arginfo_talvo_stop_service arginfo_talvo_start_service

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_talvo_key, 0, 1, MAY_BE_STRING|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, display_name, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_talvo_display, 0, 1, MAY_BE_STRING|MAY_BE_FALSE)
	ZEND_ARG_TYPE_INFO(0, key_name, IS_STRING, 0)
ZEND_END_ARG_INFO()


ZEND_FUNCTION(talvo_start_service);
ZEND_FUNCTION(talvo_service_status);
ZEND_FUNCTION(talvo_stop_service);
ZEND_FUNCTION(talvo_key);
ZEND_FUNCTION(talvo_display);


static const zend_function_entry ext_functions[] = {
	ZEND_FE(talvo_start_service, arginfo_talvo_start_service)
	ZEND_FE(talvo_service_status, arginfo_talvo_service_status)
	ZEND_FE(talvo_stop_service, arginfo_talvo_stop_service)
	ZEND_FE(talvo_key, arginfo_talvo_key)
	ZEND_FE(talvo_display, arginfo_talvo_display)
	ZEND_FE_END
};

static void register_talvo_symbols(int module_number)
{
	REGISTER_STRING_CONSTANT("TALVO_VERSION", PHP_TALVO_VERSION, CONST_PERSISTENT);
}
