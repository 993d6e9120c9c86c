# Fails unless the library's dynamic symbol table defines exactly the C
# interface: the eighteen synapse_ functions and synapse_ver_info.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" rows "${table}")
set(found "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${row}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected
  synapse_crate_handle synapse_delete_handle synapse_forward synapse_forward_roi synapse_get_input_shape
  synapse_get_layer_output synapse_get_output synapse_get_output_shape synapse_get_version
  synapse_init_from_file synapse_init_from_mem synapse_init_from_mem_sized synapse_push_img synapse_push_img_roi synapse_releasemodel
  synapse_reset synapse_set_batchsize synapse_set_input_shape synapse_ver_info)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
