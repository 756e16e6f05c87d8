# Board build: start-up and the main routine, then the loader's objects joined by
# one partial link into loader.o, which the image packer links with the payload.

add_library(boot_board OBJECT startup.S run_loader.cpp)
target_link_libraries(boot_board PRIVATE tervane_headers)

# In link order: start-up first (its section leads the image anyway), then the
# main routine, the console, the header read and the decoder.
set(loader_parts boot_board console_board payload_header_board lzma_decoder_board)
set(loader_objects "")
foreach(part IN LISTS loader_parts)
  list(APPEND loader_objects $<TARGET_OBJECTS:${part}>)
endforeach()

set(loader_object ${CMAKE_BINARY_DIR}/loader.o)
add_custom_command(
  OUTPUT ${loader_object}
  COMMAND ${CMAKE_LINKER} -EB -r -o ${loader_object} ${loader_objects}
  DEPENDS ${loader_parts} ${loader_objects}
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Partial link of the loader's objects into loader.o")

# The link description, from loader.ld.S and the layout in include/.
tervane_link_description(${TERVANE_ROOT}/loader.ld.S ${TERVANE_LINK_SCRIPT})

# Link check: loader.o with the link description and a small stand-in payload
# must link with no undefined symbol (no call the compiler invented, such as
# memset or a division helper), no section the link description does not place,
# and pass every assertion of the layout.
set(check_dir ${CMAKE_CURRENT_BINARY_DIR}/link_check)
set(check_payload ${check_dir}/payload.bin)
set(check_payload_object ${check_dir}/payload.o)
set(check_image ${CMAKE_BINARY_DIR}/loader_check.elf)
file(MAKE_DIRECTORY ${check_dir})
file(WRITE ${check_payload} "stand-in payload for the link check\n")
add_custom_command(
  OUTPUT ${check_image}
  COMMAND ${CMAKE_OBJCOPY} -I binary -O elf32-tradbigmips -B mips
          --rename-section .data=.payload,alloc,load,readonly,data,contents
          ${check_payload} ${check_payload_object}
  COMMAND ${CMAKE_LINKER} -EB --fatal-warnings --orphan-handling=error -T ${TERVANE_LINK_SCRIPT}
          -o ${check_image} ${loader_object} ${check_payload_object}
  DEPENDS ${loader_object} ${TERVANE_LINK_SCRIPT}
  VERBATIM
  COMMENT "Link check of loader.o with loader.ld")

add_custom_target(loader_object ALL DEPENDS ${loader_object} ${check_image})
