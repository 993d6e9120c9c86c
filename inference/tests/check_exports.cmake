# Fails unless the library's dynamic symbol table defines exactly the C
# interface: the eighteen synapse_ functions and synapse_ver_info.
set(expected
  synapse_crate_handle synapse_delete_handle synapse_forward synapse_forward_roi synapse_get_input_shape
  synapse_get_layer_output synapse_get_output synapse_get_output_shape synapse_get_version
  synapse_init_from_file synapse_init_from_mem synapse_init_from_mem_sized synapse_push_img synapse_push_img_roi synapse_releasemodel
  synapse_reset synapse_set_batchsize synapse_set_input_shape synapse_ver_info)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ExpectExports.cmake)
