# What the native core carries inside it: the product catalog texts and the
# firmware images. Included from the core's folder, so the generated sources
# join morvel_core.

include(${PROJECT_SOURCE_DIR}/cmake/MorvelEmbed.cmake)

# Catalog: products/registry.toml and every products/<id>/product.toml, in
# folder-name order. Editing a text rebuilds the program; adding a folder
# re-runs the configuration.
set(products_dir "${PROJECT_SOURCE_DIR}/products")
file(GLOB product_texts CONFIGURE_DEPENDS "${products_dir}/*/product.toml")
list(SORT product_texts)
set(product_entries "")
set(product_args "")
foreach(text IN LISTS product_texts)
  get_filename_component(folder "${text}" DIRECTORY)
  get_filename_component(id "${folder}" NAME)
  list(APPEND product_entries "${id}" "${text}")
  list(APPEND product_args --product "${id}=${text}")
endforeach()
morvel_embed_files(TARGET morvel_core SYMBOL morvel_catalog_registry
                   FILES registry "${products_dir}/registry.toml")
morvel_embed_files(TARGET morvel_core SYMBOL morvel_catalog_products FILES ${product_entries})

# Firmware images, checked at build time by the program's own image check.
set(core_dir "${CMAKE_CURRENT_SOURCE_DIR}")
add_executable(firmware_image "${PROJECT_SOURCE_DIR}/tools/firmware_image.cpp"
               ${core_dir}/catalog/catalog.cpp ${core_dir}/catalog/reader.cpp
               ${core_dir}/firmware/bundle.cpp ${core_dir}/firmware/marker.cpp)
target_include_directories(firmware_image PRIVATE ${core_dir})
target_link_libraries(firmware_image PRIVATE morvel_base morvel_model fmt::fmt PkgConfig::TOMLPP)
morvel_warnings(firmware_image)

# No device firmware is built here, so by default the build writes a stand-in
# image for the catalog's product and board; give the real image files (a
# list) to carry those instead.
set(MORVEL_FIRMWARE_IMAGES "" CACHE STRING
    "Device firmware image files to embed (ELF); empty: a generated stand-in image, for simulated devices only")
set(firmware_dir "${CMAKE_CURRENT_BINARY_DIR}/firmware")
file(MAKE_DIRECTORY "${firmware_dir}")
if(MORVEL_FIRMWARE_IMAGES)
  set(firmware_images ${MORVEL_FIRMWARE_IMAGES})
  set(firmware_stand_in 0)
else()
  set(stand_in "${firmware_dir}/nubo-c3-supermini.elf")
  add_custom_command(
    OUTPUT "${stand_in}"
    COMMAND firmware_image generate --registry "${products_dir}/registry.toml" ${product_args}
            --for nubo/c3-supermini --version 0.1.4 --output "${stand_in}"
    DEPENDS firmware_image "${products_dir}/registry.toml" ${product_texts}
    COMMENT "Writing the stand-in firmware image"
    VERBATIM)
  set(firmware_images "${stand_in}")
  set(firmware_stand_in 1)
endif()
# The program offers and writes the stand-in only to a device declared
# simulated, so it has to know which it carries.
set_source_files_properties(${core_dir}/firmware/bundle_embedded.cpp PROPERTIES
                            COMPILE_DEFINITIONS MORVEL_FIRMWARE_STAND_IN=${firmware_stand_in})

# The check leaves the list of checked images, one path a line, for the tests.
set(firmware_checked "${firmware_dir}/images.checked")
add_custom_command(
  OUTPUT "${firmware_checked}"
  COMMAND firmware_image check --stamp "${firmware_checked}" ${firmware_images}
  DEPENDS firmware_image ${firmware_images}
  COMMENT "Checking the firmware images"
  VERBATIM)
target_sources(morvel_core PRIVATE "${firmware_checked}")
set(firmware_entries "")
foreach(image IN LISTS firmware_images)
  get_filename_component(name "${image}" NAME)
  list(APPEND firmware_entries "${name}" "${image}")
endforeach()
morvel_embed_files(TARGET morvel_core SYMBOL morvel_firmware_images FILES ${firmware_entries}
                   DEPENDS "${firmware_checked}")
if(TARGET morvel_core_tests)
  target_compile_definitions(morvel_core_tests PRIVATE
                             MORVEL_FIRMWARE_IMAGE_LIST="${firmware_checked}")
endif()
