# The tool as one web page: main, the run and the image module compiled to
# WebAssembly, then put with the page's own script and style into a single
# HTML file that loads nothing from anywhere.
#
# A new module is made for each image the page repairs, so main runs as it
# does in a process of its own: once, on one file, and its exit ends it.
target_link_options(Pelmora PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createPelmora -sENVIRONMENT=web
  -sINVOKE_RUN=0 -sEXIT_RUNTIME=1 -sEXPORTED_RUNTIME_METHODS=FS,callMain
  # The page's Content-Security-Policy allows no eval; the memory is fixed,
  # since only the head of an image enters it.
  -sDYNAMIC_EXECUTION=0 -sALLOW_MEMORY_GROWTH=0 -sTOTAL_STACK=65536
  -sINITIAL_MEMORY=1048576
  # Optimised at the link too, which minifies the JavaScript, and without
  # what the page never uses, so that it stays small.
  -Os -sTEXTDECODER=2 -sSUPPORT_LONGJMP=0 -sMALLOC=emmalloc
  -sINCOMING_MODULE_JS_API=noInitialRun,instantiateWasm,stdout,stderr)
foreach(target Pelmora repair sramimage)
  target_compile_options(${target} PRIVATE -Os -fno-exceptions -fno-rtti)
endforeach()

find_program(PELMORA_NODE NAMES nodejs node REQUIRED)
set(page_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/web/page.html ${CMAKE_CURRENT_SOURCE_DIR}/web/page.css
  ${CMAKE_CURRENT_SOURCE_DIR}/web/page.js ${CMAKE_CURRENT_SOURCE_DIR}/web/assemble-page.mjs)
set(PELMORA_PAGE ${CMAKE_CURRENT_BINARY_DIR}/Pelmora.html)
add_custom_command(
  OUTPUT ${PELMORA_PAGE}
  COMMAND ${PELMORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/assemble-page.mjs
          ${CMAKE_CURRENT_SOURCE_DIR}/web $<TARGET_FILE:Pelmora>
          ${CMAKE_CURRENT_BINARY_DIR}/Pelmora.wasm ${PROJECT_VERSION} ${PELMORA_PAGE}
  DEPENDS Pelmora ${page_sources}
  COMMENT "Putting the web page together"
  VERBATIM)
add_custom_target(page ALL DEPENDS ${PELMORA_PAGE})
