# A program's icon, drawn by the build from icon/MakeIcon.cpp into bin/<program>.png (the
# window's icon and the shortcuts' icon), made before the program itself.
function(stowline_program_icon program)
  add_executable(${program}-icon ${CMAKE_CURRENT_SOURCE_DIR}/icon/MakeIcon.cpp)
  target_include_directories(${program}-icon PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${program}-icon PRIVATE Qt6::Gui)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/${program}.png
                     COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                             $<TARGET_FILE:${program}-icon> ${CMAKE_BINARY_DIR}/bin/${program}.png 128
                     DEPENDS ${program}-icon VERBATIM)
  add_custom_target(${program}_icon DEPENDS ${CMAKE_BINARY_DIR}/bin/${program}.png)
  add_dependencies(${program} ${program}_icon)
endfunction()
